/*
 * Draws one notification picture in a fixed square. The constructor checks the address, then load
 * requests it without a cache and with a timeout, through a PictureReply capped at maxBytes. The
 * finished reply passes its bytes to the PictureDecoder, whose decoded or undecodable signal ends
 * in finish, which sets the status, repaints and emits finished. paintEvent draws nothing while
 * loading, a broken-picture icon on failure, and the picture covering the rounded square once
 * loaded.
 */
#include "screens/notifications/notification_image.h"

#include "rules/account_screen_rules.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/picture_reply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

namespace quillane::ui {

namespace {
constexpr int timeoutMs = 30000;
constexpr qreal cornerRadius = 12;
} // namespace

NotificationImage::NotificationImage(const QString &address, int side, QNetworkAccessManager &network, QWidget *parent)
    : QWidget(parent)
    , _side(side)
{
    setFixedSize(side, side);
    connect(&_decoder, &PictureDecoder::decoded, this, [this](const QImage &image) { finish(image); });
    connect(&_decoder, &PictureDecoder::undecodable, this, [this] { finish(QImage()); });
    const std::optional<QUrl> url = accountscreens::openableAddress(address);
    if (!url) {
        // Refused without a request; reported after construction, like a failed load.
        _status = Status::failed;
        // The signal is queued, so a caller that connects to finished right after construction
        // still receives it.
        QMetaObject::invokeMethod(this, &NotificationImage::finished, Qt::QueuedConnection);
        return;
    }
    load(*url, network);
}

NotificationImage::~NotificationImage()
{
    if (_reply) {
        // Disconnecting first keeps the aborted reply's finished signal away from the lambda of a
        // widget that is being destroyed.
        _reply->disconnect(this);
        _reply->abort();
        _reply->deleteLater();
    }
}

void NotificationImage::load(const QUrl &url, QNetworkAccessManager &network)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed, except those that go from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    PictureReply body(network, request, maxBytes);
    _reply = body.reply();
    // The lambda takes _reply and clears it, and a null _reply stops it. The finish step,
    // including deleteLater, therefore runs at most once.
    connect(_reply, &QNetworkReply::finished, this, [this, body]() mutable {
        QNetworkReply *reply = _reply;
        _reply = nullptr;
        if (!reply)
            return;
        reply->deleteLater();
        PictureReply::Body answer = body.finish();
        if (!answer.failure.isEmpty()) {
            finish(QImage());
            return;
        }
        // The decode target is in device pixels, so a 120-pixel square at ratio 2 is decoded at
        // 240 x 240.
        const QSize square = (QSizeF(size()) * devicePixelRatioF()).toSize();
        _decoder.submit(std::move(answer.bytes), square, PictureDecoder::Fit::cover);
    });
}

void NotificationImage::finish(QImage image)
{
    _image = std::move(image);
    _status = _image.isNull() ? Status::failed : Status::loaded;
    update();
    Q_EMIT finished();
}

void NotificationImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    switch (_status) {
    case Status::loading:
        break;
    case Status::failed:
        painter.fillRect(rect(), theme().mutedGround);
        // The icon fills the middle third of the square.
        MaterialIcons::paint(painter, QRectF(rect()).adjusted(_side / 3.0, _side / 3.0, -_side / 3.0, -_side / 3.0),
            QStringLiteral("broken_image"), theme().muted);
        break;
    case Status::loaded: {
        // Cover: scaled to fill the square, cut at the longer sides.
        const QSize scaled = _image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(
            (width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
        painter.drawImage(target, _image);
        break;
    }
    }
}

} // namespace quillane::ui
