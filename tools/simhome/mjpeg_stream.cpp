/*
 * Writes a camera's frames to one HTTP connection as chunks of a multipart body, cycling through
 * the frame list. The constructor sends the first frame at once and a timer sends the rest. The
 * stream is a child of the connection, so it goes away with it.
 */
#include "mjpeg_stream.h"

#include "http_connection.h"

namespace simhome {

MjpegStream::MjpegStream(HttpConnection &connection, QList<QByteArray> frames, int intervalMs, int frameLimit)
    : QObject(&connection)
    , _connection(connection)
    , _frames(std::move(frames))
    , _frameLimit(frameLimit)
{
    connect(&_timer, &QTimer::timeout, this, &MjpegStream::writeFrame);
    _timer.start(intervalMs);
    writeFrame();
}

QByteArray MjpegStream::part(const QByteArray &jpeg)
{
    return "--frameboundary\r\nContent-Type: image/jpg\r\nContent-Length: " + QByteArray::number(jpeg.size())
        + "\r\n\r\n" + jpeg + "\r\n";
}

void MjpegStream::writeFrame()
{
    // With more than 2 MiB still unsent this tick is skipped, and the frame index does not
    // advance.
    if (_frames.isEmpty() || _connection.unsentBytes() > 2 * 1024 * 1024)
        return;
    _connection.writeChunk(part(_frames.at(_next)));
    // Wraps around: with 8 frames, frame 7 is followed by frame 0.
    _next = (_next + 1) % _frames.size();
    // Frames are counted only when a limit is set; the limit stops the timer and ends the body.
    if (_frameLimit > 0 && ++_sent >= _frameLimit) {
        _timer.stop();
        _connection.endStream();
    }
}

} // namespace simhome
