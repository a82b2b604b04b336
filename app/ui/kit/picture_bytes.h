#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QSharedPointer>

namespace quillane::ui {

// A picture's encoded bytes as they arrived, never copied: the pieces a reply
// handed over, in order, or the one buffer the network filled in place.
// Copies share the bytes; whoever holds the last copy frees them, so a body
// handed to the picture workers is freed there.
class PictureBytes {
public:
    PictureBytes() = default;
    // Empty pieces are left out.
    PictureBytes(QByteArrayList pieces); // NOLINT: a body in pieces is picture bytes
    PictureBytes(QSharedPointer<char> buffer, qsizetype size);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    int pieceCount() const { return _buffer ? 1 : int(_pieces.size()); }

    // All the bytes as one array, valid while this object lives: the buffer or
    // the one piece as they are, or the pieces joined, each freed as soon as
    // it is copied (a copy made where this is called: on the workers).
    QByteArray whole();

private:
    QByteArrayList _pieces;
    QSharedPointer<char> _buffer;
    qsizetype _bufferSize = 0;
};

} // namespace quillane::ui
