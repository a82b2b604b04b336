#include "ui/kit/picture_reply.h"

#include "ui/kit/picture_decoder.h"
#include "utils/reply_finished.h"

#include <QNetworkReply>

namespace quillane::ui {

namespace {

// Takes what waits in the reply's buffer, at most waitingBytes a read: a
// read of all that waits takes the piece Qt holds as it is when one piece
// waits, as it does when each is taken as it arrives; a read of several
// copies no more than that (a body from the disk cache waits whole).
void takeArrived(QNetworkReply *reply, QByteArrayList &pieces)
{
    for (qint64 waiting = reply->bytesAvailable(); waiting > 0; waiting = reply->bytesAvailable()) {
        QByteArray piece = reply->read(std::min(waiting, PictureReply::waitingBytes));
        if (piece.isEmpty())
            break;
        pieces.append(std::move(piece));
    }
}

} // namespace

PictureReply::PictureReply(QNetworkReply *reply, qint64 maxBytes)
    : _reply(reply)
    , _maxBytes(maxBytes)
    , _pieces(std::make_shared<QByteArrayList>())
{
    limitReplySize(reply, maxBytes);
    reply->setReadBufferSize(waitingBytes);
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply, [reply, pieces = _pieces] { takeArrived(reply, *pieces); });
}

PictureReply::Body PictureReply::finish()
{
    QByteArrayList pieces = std::exchange(*_pieces, QByteArrayList());
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto failed = [&pieces](QString failure) {
        PictureDecoder::release(std::move(pieces));
        return Body { {}, std::move(failure) };
    };
    if (replyFailed(_reply))
        return failed(replyFailure(_reply));
    if (status < 200 || status >= 300)
        return failed(QStringLiteral("HTTP ") + QString::number(status));
    if (_reply->isOpen())
        takeArrived(_reply, pieces);
    // The pieces were taken as they came, so the bound is held by their sum:
    // a body that arrived whole, before the size check could end the reply.
    qint64 size = 0;
    for (const QByteArray &piece : std::as_const(pieces))
        size += piece.size();
    if (size > _maxBytes)
        return failed(QStringLiteral("The answer is larger than ") + sizeText(_maxBytes));
    if (size == 0)
        return failed(QStringLiteral("no picture data"));
    return { std::move(pieces), QString() };
}

} // namespace quillane::ui
