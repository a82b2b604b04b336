/*
 * Holds a picture's bytes either as a list of non-empty arrays or as one shared buffer with its
 * size; when a buffer is held it decides size() and whole().
 */
#include "ui/kit/picture_bytes.h"

#include <numeric>

namespace quillane::ui {

PictureBytes::PictureBytes(QByteArrayList pieces)
    : _pieces(std::move(pieces))
{
    _pieces.removeAll(QByteArray());
}

PictureBytes::PictureBytes(QSharedPointer<char> buffer, qsizetype size)
    : _buffer(size > 0 ? std::move(buffer) : nullptr)
    , _bufferSize(_buffer ? size : 0)
{
}

qsizetype PictureBytes::size() const
{
    if (_buffer)
        return _bufferSize;
    return std::accumulate(_pieces.cbegin(), _pieces.cend(), qsizetype(0),
        [](qsizetype total, const QByteArray &piece) { return total + piece.size(); });
}

QByteArray PictureBytes::whole()
{
    // fromRawData wraps the buffer without copying, so the array is valid only while _buffer holds
    // it.
    if (_buffer)
        return QByteArray::fromRawData(_buffer.data(), _bufferSize);
    if (_pieces.size() == 1)
        return _pieces.constFirst();
    QByteArray joined;
    joined.reserve(size());
    for (QByteArray &piece : _pieces) {
        joined.append(piece);
        // Each piece is freed once appended; the joined array then becomes the single piece, so a
        // later call returns it directly.
        piece = QByteArray();
    }
    _pieces = { joined };
    return joined;
}

} // namespace quillane::ui
