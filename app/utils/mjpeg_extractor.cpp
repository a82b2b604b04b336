#include "utils/mjpeg_extractor.h"

#include <cstring>
#include <utility>

namespace quillane {

namespace {

constexpr char markerByte = char(0xFF);
constexpr char startByte = char(0xD8);
constexpr char endByte = char(0xD9);

// The position just after the first marker "FF <second>" at or after `from`,
// with `lastWasFF` telling whether the byte before `data` was 0xFF; -1 when
// none. On return `lastWasFF` tells whether the last byte scanned was 0xFF.
qsizetype findMarkerEnd(const char *data, qsizetype size, qsizetype from, char second, bool &lastWasFF)
{
    if (lastWasFF && from < size && data[from] == second) {
        lastWasFF = false;
        return from + 1;
    }
    lastWasFF = false;
    qsizetype i = from;
    while (i < size) {
        const void *hit = std::memchr(data + i, 0xFF, size_t(size - i));
        if (!hit)
            return -1;
        const qsizetype ff = static_cast<const char *>(hit) - data;
        if (ff + 1 >= size) {
            lastWasFF = true;
            return -1;
        }
        if (data[ff + 1] == second)
            return ff + 2;
        i = ff + 1;
    }
    return -1;
}

} // namespace

MjpegExtractor::Result MjpegExtractor::feed(QByteArrayView chunk)
{
    Result result;
    const char *data = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype pos = 0;
    while (pos < size) {
        if (!_inPicture) {
            const qsizetype after = findMarkerEnd(data, size, pos, startByte, _lastWasFF);
            if (after < 0)
                break;
            _inPicture = true;
            _picture.clear();
            _picture.reserve(_lastPictureSize);
            _picture.append(markerByte);
            _picture.append(startByte);
            pos = after;
            continue;
        }
        // A 0xFF that ended the last chunk is already in the picture.
        const qsizetype after = findMarkerEnd(data, size, pos, endByte, _lastWasFF);
        if (after < 0) {
            _picture.append(data + pos, size - pos);
            break;
        }
        _picture.append(data + pos, after - pos);
        _lastPictureSize = _picture.size();
        result.newest = std::exchange(_picture, QByteArray());
        ++result.completed;
        _inPicture = false;
        pos = after;
    }
    if (_inPicture && _picture.size() > _maxPictureBytes) {
        _picture = QByteArray();
        _inPicture = false;
        _lastWasFF = false;
        ++_dropped;
    }
    return result;
}

} // namespace quillane
