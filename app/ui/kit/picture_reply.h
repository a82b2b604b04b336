#pragma once

#include "ui/kit/picture_bytes.h"

#include <QNetworkRequest>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillane::ui {

// A picture's request and the body its reply brings, which the UI thread
// never reads, copies nor frees. A body of announced length up to maxBytes is
// written by Qt's network thread straight into one buffer, which is handed on
// as it is (PictureBytes) to the picture workers, which decode and free it.
// A body without a length (or compressed) is taken in the pieces Qt hands
// over, uncopied where one piece waits; what may wait in Qt's buffer between
// two reads is held to waitingBytes, so that a read of several pieces (when
// the UI thread was busy) copies that much at most. The body is held to
// maxBytes however it arrives (limitReplySize).
//
//   PictureReply body(network, request, maxBytes);
//   connect(body.reply(), &QNetworkReply::finished, this, [this, body]() mutable {
//       PictureReply::Body answer = body.finish();   // the bytes, or why there are none
//   });
class PictureReply {
public:
    static constexpr qint64 waitingBytes = 256 * 1024;

    // What a finished reply brought: its body, or why it has none ("HTTP
    // 404", "The answer is larger than 8 MiB", "no picture data", a
    // transport's failure).
    struct Body {
        PictureBytes bytes;
        QString failure;
    };

    // Sends the request (copies of this object share what was read).
    PictureReply(QNetworkAccessManager &network, QNetworkRequest request, qint64 maxBytes);

    QNetworkReply *reply() const { return _reply; }
    // Once the reply has finished: its whole body, handed over (the reply
    // keeps none of it).
    Body finish();

private:
    QNetworkReply *_reply;
    qint64 _maxBytes;
    std::shared_ptr<QByteArrayList> _pieces;
};

} // namespace quillane::ui
