/*
 * Fetches pictures over http and https through one shared QNetworkAccessManager with a disk cache,
 * and shows them as a cover background. fetch returns the raw bytes (empty when the address is
 * refused or the load fails), using PictureReply with a size cap; load adds a decode on the
 * picture workers. CoverImage starts a fetch when it is built, keeps the bytes and asks its
 * PictureDecoder for a new decode at each device-pixel size it takes; the first picture emits
 * loaded() then finished(), while an empty fetch or undecodable bytes emit finished() alone.
 * SignInBackground picks the background address from a set override, the environment or the build.
 */
#include "screens/common/network_image.h"

#include "ui/kit/picture_reply.h"
#include "ui/kit/ui_build_settings.h"
#include "ui/kit/ui_tasks.h"
#include "utils/logging.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPainter>
#include <QStandardPaths>

namespace quillane::ui {
namespace {

QString &baseUrlOverride()
{
    // Empty means no override has been set.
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
    // Created on the first call and never deleted.
    static NetworkImageLoader *loader = new NetworkImageLoader();
    return *loader;
}

NetworkImageLoader::NetworkImageLoader()
    : _network(new QNetworkAccessManager())
{
    auto *cache = new QNetworkDiskCache(_network);
    cache->setCacheDirectory(cacheDirectory());
    // 64 MiB, that is 67,108,864 bytes.
    cache->setMaximumCacheSize(64 * 1024 * 1024);
    _network->setCache(cache);
    // Redirects from https to http are not followed.
    _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QString NetworkImageLoader::cacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

void NetworkImageLoader::clearDiskCache()
{
    if (QAbstractNetworkCache *cache = _network->cache())
        cache->clear();
}

QCoro::Task<QImage> NetworkImageLoader::load(QUrl url, int timeoutMs)
{
    PictureBytes bytes = co_await fetch(std::move(url), timeoutMs);
    if (bytes.isEmpty())
        co_return QImage();
    co_return co_await PictureDecoder::decodeOnWorker(std::move(bytes), QSize());
}

QCoro::Task<PictureBytes> NetworkImageLoader::fetch(QUrl url, int timeoutMs)
{
    // A refused address never reaches the network or the cache.
    if (!isWebAddress(url))
        co_return PictureBytes();
    QNetworkRequest request(url);
    // A cached copy is used when there is one, the network otherwise.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // The transfer is aborted after timeoutMs without data arriving.
    request.setTransferTimeout(timeoutMs);
    PictureReply body(*_network, request, maxBytes);
    QNetworkReply *reply = body.reply();
    co_await reply;
    // Deleted at a later turn of the event loop, so body.finish() below can still read the reply.
    reply->deleteLater();
    PictureReply::Body answer = body.finish();
    if (!answer.failure.isEmpty()) {
        // The query is left out of the logged address.
        logging::info(lcUi,
            QStringLiteral("[Images] Could not load ") + url.toDisplayString(QUrl::RemoveQuery) + QStringLiteral(": ")
                + answer.failure);
        co_return PictureBytes();
    }
    co_return std::move(answer.bytes);
}

CoverImage::CoverImage(QUrl url, qreal shadeOpacity, QWidget *parent)
    : QWidget(parent)
    , _url(std::move(url))
    , _shadeOpacity(shadeOpacity)
{
    // paintEvent covers every pixel with black first, so Qt need not clear the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&_decoder, &PictureDecoder::decoded, this, [this](const QImage &image) { onDecoded(image); });
    connect(&_decoder, &PictureDecoder::undecodable, this, [this] {
        // Undecodable bytes are freed on the workers and the load ends without loaded().
        PictureDecoder::release(std::exchange(_encoded, PictureBytes()));
        finish();
    });
    // The coroutine holds a QPointer and its own copy of the address, not this: the widget may be
    // deleted while the fetch runs, and then the bytes are freed on the workers instead.
    startDetached([](QPointer<CoverImage> self, QUrl address) -> QCoro::Task<> {
        PictureBytes bytes = co_await NetworkImageLoader::instance().fetch(address);
        if (!self) {
            PictureDecoder::release(std::move(bytes));
            co_return;
        }
        self->_encoded = std::move(bytes);
        // Empty bytes are a failed load; otherwise a decode starts at once, or at the first resize
        // if the widget has no size yet.
        if (self->_encoded.isEmpty())
            self->finish();
        else
            self->decodeForSize();
    }(this, _url));
}

CoverImage::~CoverImage()
{
    // The bytes are handed to the picture workers to be freed, empty or not.
    PictureDecoder::release(std::move(_encoded));
}

void CoverImage::decodeForSize()
{
    // In device pixels: a 960×540 widget at a ratio of 2 asks for 1920×1080.
    const QSize target = (QSizeF(size()) * devicePixelRatioF()).toSize();
    // Nothing to decode without bytes or with no size yet, nor when the picture already has this
    // size.
    if (_encoded.isEmpty() || target.isEmpty() || (!_image.isNull() && _image.size() == target))
        return;
    _decoder.submit(_encoded, target, PictureDecoder::Fit::fill);
}

void CoverImage::onDecoded(QImage image)
{
    // Only the first picture emits loaded() and ends the load; later decodes for new sizes only
    // repaint.
    const bool first = _image.isNull();
    _image = std::move(image);
    update();
    if (!first)
        return;
    // A slot connected to loaded() may delete the widget; the QPointer keeps finish() from running
    // on it then.
    QPointer<CoverImage> self(this);
    Q_EMIT loaded();
    if (self)
        finish();
}

void CoverImage::finish()
{
    // finished() is emitted once, whichever path (empty fetch, undecodable bytes, first picture)
    // gets here first.
    if (_finished)
        return;
    _finished = true;
    Q_EMIT finished();
}

void CoverImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    decodeForSize();
}

void CoverImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_image.isNull()) {
        // Decoded at the widget's size; until the decode for a new size
        // arrives, the previous one stretched (coarsely: it is brief).
        painter.drawImage(QRectF(rect()), _image);
    }
    QColor shade(0, 0, 0);
    // An opacity of 0.6 lays black at 60% over the picture.
    shade.setAlphaF(_shadeOpacity);
    painter.fillRect(rect(), shade);
}

QString SignInBackground::baseUrl()
{
    // The override comes first; the environment's address is used only when it is http or https
    // with a host; the build's value comes last.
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
