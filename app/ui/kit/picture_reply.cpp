#include "ui/kit/picture_reply.h"

#include "ui/kit/picture_decoder.h"
#include "utils/reply_finished.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace quillane::ui {

namespace {

// The buffer Qt's network thread fills in place, when it does.
QSharedPointer<char> filledBuffer(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
}

// Takes what waits in the reply's buffer, at most waitingBytes a read: a
// read of all that waits takes the piece Qt holds as it is when one piece
// waits, as it does when each is taken as it arrives; a read of several
// copies no more than that (a body from the disk cache waits whole).
void takeArrived(QNetworkReply *reply, QByteArrayList &pieces)
{
    if (filledBuffer(reply))
        return; // read at the end, in place
    for (qint64 waiting = reply->bytesAvailable(); waiting > 0; waiting = reply->bytesAvailable()) {
        QByteArray piece = reply->read(std::min(waiting, PictureReply::waitingBytes));
        if (piece.isEmpty())
            break;
        pieces.append(std::move(piece));
    }
}

} // namespace

PictureReply::PictureReply(QNetworkAccessManager &network, QNetworkRequest request, qint64 maxBytes)
    : _maxBytes(maxBytes)
    , _pieces(std::make_shared<QByteArrayList>())
{
    // A body of announced length up to the bound goes into one buffer, in place.
    request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, maxBytes);
    _reply = network.get(request);
    limitReplySize(_reply, maxBytes);
    _reply->setReadBufferSize(waitingBytes);
    QObject::connect(
        _reply, &QNetworkReply::readyRead, _reply, [reply = _reply, pieces = _pieces] { takeArrived(reply, *pieces); });
}

PictureReply::Body PictureReply::finish()
{
    PictureBytes bytes;
    if (QSharedPointer<char> buffer = filledBuffer(_reply); buffer && _reply->isOpen())
        bytes = PictureBytes(std::move(buffer), qsizetype(_reply->bytesAvailable()));
    else {
        if (_reply->isOpen())
            takeArrived(_reply, *_pieces);
        bytes = PictureBytes(std::exchange(*_pieces, QByteArrayList()));
    }
    const auto failed = [&bytes](QString failure) {
        PictureDecoder::release(std::move(bytes));
        return Body { {}, std::move(failure) };
    };
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (replyFailed(_reply))
        return failed(replyFailure(_reply));
    if (status < 200 || status >= 300)
        return failed(QStringLiteral("HTTP ") + QString::number(status));
    // The pieces were taken as they came, so the bound is held by their sum:
    // a body that arrived whole, before the size check could end the reply.
    if (bytes.size() > _maxBytes)
        return failed(QStringLiteral("The answer is larger than ") + sizeText(_maxBytes));
    if (bytes.isEmpty())
        return failed(QStringLiteral("no picture data"));
    return { std::move(bytes), QString() };
}

} // namespace quillane::ui
