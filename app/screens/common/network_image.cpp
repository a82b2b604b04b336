#include "screens/common/network_image.h"

#include "ui/kit/ui_build_settings.h"
#include "ui/kit/ui_tasks.h"
#include "utils/logging.h"
#include "utils/reply_finished.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPainter>
#include <QStandardPaths>

namespace quillane::ui {
namespace {

QString &baseUrlOverride()
{
    static QString url;
    return url;
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace

NetworkImageLoader &NetworkImageLoader::instance()
{
    static NetworkImageLoader *loader = new NetworkImageLoader();
    return *loader;
}

NetworkImageLoader::NetworkImageLoader()
    : _network(new QNetworkAccessManager())
{
    auto *cache = new QNetworkDiskCache(_network);
    cache->setCacheDirectory(
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images"));
    cache->setMaximumCacheSize(64 * 1024 * 1024);
    _network->setCache(cache);
    _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QCoro::Task<QImage> NetworkImageLoader::load(QUrl url, int timeoutMs)
{
    if (!isWebAddress(url))
        co_return QImage();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = _network->get(request);
    limitReplySize(reply, maxBytes);
    co_await reply;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        logging::info(lcUi,
            QStringLiteral("[Images] Could not load ") + url.toDisplayString(QUrl::RemoveQuery) + QStringLiteral(": ")
                + reply->errorString());
        co_return QImage();
    }
    QByteArray bytes = reply->readAll();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    co_return reader.read();
}

CoverImage::CoverImage(QUrl url, qreal shadeOpacity, QWidget *parent)
    : QWidget(parent)
    , _url(std::move(url))
    , _shadeOpacity(shadeOpacity)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    startDetached([](QPointer<CoverImage> self, QUrl address) -> QCoro::Task<> {
        const QImage image = co_await NetworkImageLoader::instance().load(address);
        if (!self)
            co_return;
        if (!image.isNull()) {
            self->_image = image;
            self->_scaled = QPixmap();
            self->update();
            Q_EMIT self->loaded();
            if (!self)
                co_return;
        }
        self->_finished = true;
        Q_EMIT self->finished();
    }(this, _url));
}

void CoverImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _scaled = QPixmap();
}

void CoverImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_image.isNull()) {
        if (_scaled.isNull()) {
            const qreal ratio = devicePixelRatioF();
            const QSize target = size() * ratio;
            QImage scaled = _image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            const QRect crop((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2,
                target.width(), target.height());
            _scaled = QPixmap::fromImage(scaled.copy(crop));
            _scaled.setDevicePixelRatio(ratio);
        }
        painter.drawPixmap(0, 0, _scaled);
    }
    QColor shade(0, 0, 0);
    shade.setAlphaF(_shadeOpacity);
    painter.fillRect(rect(), shade);
}

QString SignInBackground::baseUrl()
{
    if (!baseUrlOverride().isEmpty())
        return baseUrlOverride();
    const QString fromEnvironment = qEnvironmentVariable("QUILLANE_BACKGROUND_IMAGE_URL");
    if (!fromEnvironment.isEmpty() && isWebAddress(QUrl(fromEnvironment)))
        return fromEnvironment;
    return QString::fromUtf8(build::backgroundImageUrl);
}

void SignInBackground::setBaseUrl(const QString &url)
{
    baseUrlOverride() = url;
}

QUrl SignInBackground::url(const QString &path)
{
    return QUrl(baseUrl() + path);
}

} // namespace quillane::ui
