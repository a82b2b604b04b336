#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace quillane {

// Cuts JPEG pictures out of an MJPEG byte stream by their start (FF D8) and
// end (FF D9) markers; the multipart framing around them is skipped, never
// parsed. Each byte is looked at once: bytes before a start marker are
// dropped as they arrive, and only the picture being received is held, so
// memory stays bounded by one picture. The first end marker after a start
// ends the picture (an embedded thumbnail ends it early).
class MjpegExtractor {
public:
    static constexpr qsizetype defaultMaxPictureBytes = 10 * 1024 * 1024;

    explicit MjpegExtractor(qsizetype maxPictureBytes = defaultMaxPictureBytes)
        : _maxPictureBytes(maxPictureBytes)
    {
    }

    struct Result {
        QByteArray newest; // the last picture completed by this chunk; empty when none
        int completed = 0; // how many pictures the chunk completed (older ones are dropped)
    };

    // Takes in the next chunk of the stream. A picture still open after the
    // chunk that holds more than maxPictureBytes is dropped, and the search
    // starts afresh with the next start marker.
    Result feed(QByteArrayView chunk);

    // Bytes of the picture being received (0 while looking for a start marker).
    qsizetype pendingBytes() const { return _picture.size(); }
    // How many unfinished pictures were dropped for being too large.
    int droppedPictures() const { return _dropped; }

private:
    qsizetype _maxPictureBytes;
    QByteArray _picture; // from its start marker on, while inside a picture
    qsizetype _lastPictureSize = 0; // room reserved for the next picture
    bool _inPicture = false;
    bool _lastWasFF = false; // the byte before this chunk was 0xFF
    int _dropped = 0;
};

} // namespace quillane
