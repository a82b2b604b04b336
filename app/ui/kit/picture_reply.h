#pragma once

#include <QByteArrayList>
#include <QString>

#include <memory>

class QNetworkReply;

namespace quillane::ui {

// A picture's reply, read as its body arrives: each piece Qt hands over is
// taken as it is, uncopied, and kept in the order it came; at the end the
// pieces go to the picture workers (PictureDecoder::submit), which join,
// decode and free them there. So a body of many megabytes is never gathered,
// copied whole nor freed on the UI thread. The body is held to maxBytes
// (limitReplySize), and what waits in Qt's buffer between two reads to
// waitingBytes: when the UI thread was busy Qt hands several pieces over at
// once, and a read of those copies that much at most.
//
//   PictureReply body(network.get(request), maxBytes);
//   connect(body.reply(), &QNetworkReply::finished, this, [this, body]() mutable {
//       PictureReply::Body answer = body.finish();   // the pieces, or why there are none
//   });
class PictureReply {
public:
    static constexpr qint64 waitingBytes = 256 * 1024;

    // What a finished reply brought: its body in pieces, or why it has none
    // ("HTTP 404", "The answer is larger than 8 MiB", "no picture data", a
    // transport's failure).
    struct Body {
        QByteArrayList pieces;
        QString failure;
    };

    // Reads `reply` from now on (copies share the pieces read so far).
    PictureReply(QNetworkReply *reply, qint64 maxBytes);

    QNetworkReply *reply() const { return _reply; }
    // Once the reply has finished: the rest of its body taken, and the whole
    // of it handed over (the reply keeps none of it).
    Body finish();

private:
    QNetworkReply *_reply;
    qint64 _maxBytes;
    std::shared_ptr<QByteArrayList> _pieces;
};

} // namespace quillane::ui
