#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

namespace simhome {

class HttpConnection;

// A camera's MJPEG stream on one connection, in Home Assistant's framing:
// "multipart/x-mixed-replace; boundary=--frameboundary", each part
// "--frameboundary\r\nContent-Type: image/jpg\r\nContent-Length: <n>\r\n\r\n<jpeg>\r\n".
// Frames follow at a steady interval for as long as the client stays; a
// client that does not keep up misses frames instead of piling them up.
// With a frame limit the body ends the ordinary way after that many frames.
class MjpegStream : public QObject {
    Q_OBJECT
public:
    // frameLimit 0: endless.
    MjpegStream(HttpConnection &connection, QList<QByteArray> frames, int intervalMs, int frameLimit = 0);

    static QByteArray part(const QByteArray &jpeg);

private:
    void writeFrame();

    HttpConnection &_connection;
    QList<QByteArray> _frames;
    qsizetype _next = 0;
    int _frameLimit = 0;
    int _sent = 0;
    QTimer _timer;
};

} // namespace simhome
