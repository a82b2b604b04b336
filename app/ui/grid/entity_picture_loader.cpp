/*
 * Keeps decoded entity pictures in a memory cache costed in bytes, with an optional disk cache on
 * the network manager below it. picture() returns a cached pixmap, or returns null and starts a
 * fetch when the address is neither in flight nor waiting out a failure. The reply's finished
 * signal runs onFinished, which hands the body to a PictureDecoder; onDecoded then stores the
 * image or records a failure, and emits finished. An address is in _loading or in _decoding, never
 * both, so isLoading covers both stages.
 */
#include "ui/grid/entity_picture_loader.h"

#include "ui/kit/picture_decoder.h"
#include "ui/kit/picture_reply.h"
#include "utils/logging.h"

#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QScreen>
#include <QStandardPaths>

namespace quillane {

namespace {

// The loaders alive, all on the UI thread.
QList<EntityPictureLoader *> &liveLoaders()
{
    // Built on first use. The constructor appends each loader and the destructor removes it, so
    // forgetAllPictures only reaches live loaders.
    static QList<EntityPictureLoader *> loaders;
    return loaders;
}

} // namespace

EntityPictureLoader::EntityPictureLoader(const QString &cacheDirectory, QObject *parent)
    : QObject(parent)
    , _network(new QNetworkAccessManager(this))
{
    liveLoaders().append(this);
    if (!cacheDirectory.isEmpty()) {
        // The cache is parented to the manager, which also takes it over through setCache. Its cap
        // is 64 × 1024 × 1024 bytes.
        auto *cache = new QNetworkDiskCache(_network);
        cache->setCacheDirectory(cacheDirectory);
        cache->setMaximumCacheSize(64 * 1024 * 1024);
        _network->setCache(cache);
    }
}

EntityPictureLoader::~EntityPictureLoader()
{
    liveLoaders().removeOne(this);
    // Replies end with their manager; nothing may reach this object meanwhile.
    for (QNetworkReply *reply : std::as_const(_loading))
        reply->disconnect(this);
}

QString EntityPictureLoader::defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/entity_pictures");
}

void EntityPictureLoader::clearDiskCache(const QString &cacheDirectory)
{
    QNetworkDiskCache cache;
    cache.setCacheDirectory(cacheDirectory);
    cache.clear();
}

void EntityPictureLoader::forgetAllPictures()
{
    for (EntityPictureLoader *loader : std::as_const(liveLoaders()))
        loader->forgetPictures();
}

void EntityPictureLoader::forgetPictures()
{
    _pictures.clear();
    _failed.clear();
    // Disconnecting before abort keeps the finished signal that abort emits from reaching
    // onFinished, which would decode, or record as failed, an address that was just forgotten.
    for (QNetworkReply *reply : std::as_const(_loading)) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    _loading.clear();
    // A decoder destroyed while it works drops its result.
    qDeleteAll(_decoding);
    _decoding.clear();
}

QRect EntityPictureLoader::shownPart(QSize size, QSize card)
{
    // The card covers itself with the picture, centred: only this middle part shows.
    return ui::PictureDecoder::coverPart(size, card);
}

namespace {

qreal largestPixelRatio()
{
    qreal ratio = 1;
    for (const QScreen *screen : QGuiApplication::screens())
        ratio = qMax(ratio, screen->devicePixelRatio());
    return ratio;
}

} // namespace

QPixmap EntityPictureLoader::picture(const QNetworkRequest &original)
{
    const QUrl url = original.url();
    if (const QPixmap *found = _pictures.object(url))
        return *found;
    if (isLoading(url))
        return {};
    if (auto failed = _failed.constFind(url); failed != _failed.cend()) {
        // Within the delay the failure stands. With the default 60000 ms, a failure at t = 0 is
        // loaded again on the first call after t = 60 s.
        if (!failed->hasExpired(_retryDelayMs))
            return {};
        _failed.erase(failed);
    }
    QNetworkRequest request = original;
    request.setTransferTimeout(timeoutMs);
    // A request that turns saving off is always sent to the network; any other request takes the
    // disk cache's copy when there is one.
    const bool kept = request.attribute(QNetworkRequest::CacheSaveControlAttribute, true).toBool();
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
        kept ? QNetworkRequest::PreferCache : QNetworkRequest::AlwaysNetwork);
    ui::PictureReply body(*_network, request, maximumBytes);
    QNetworkReply *reply = body.reply();
    _loading.insert(url, reply);
    // The lambda keeps its own copy of body, and mutable lets onFinished take that copy by
    // non-const reference.
    connect(reply, &QNetworkReply::finished, this, [this, body, url]() mutable { onFinished(body, url); });
    return {};
}

void EntityPictureLoader::onFinished(ui::PictureReply &body, const QUrl &url)
{
    QNetworkReply *reply = body.reply();
    // Deferred, because this runs inside the reply's own finished signal.
    reply->deleteLater();
    _loading.remove(url);
    ui::PictureReply::Body answer = body.finish();
    if (!answer.failure.isEmpty()) {
        onDecoded(url, QImage(), answer.failure);
        return;
    }
    // Only what a card shows, at the size it shows it, decoded on a worker.
    auto *decoder = new ui::PictureDecoder(std::chrono::milliseconds(0), this);
    _decoding.insert(url, decoder);
    connect(decoder, &ui::PictureDecoder::decoded, this,
        [this, url](const QImage &image) { onDecoded(url, image, QString()); });
    connect(decoder, &ui::PictureDecoder::undecodable, this,
        [this, url] { onDecoded(url, QImage(), QStringLiteral("no picture data, or too large")); });
    // The target is in device pixels. The default card of 296 × 269 on a screen with ratio 2 gives
    // 592 × 538.
    decoder->submit(
        std::move(answer.bytes), (QSizeF(_largestCard) * largestPixelRatio()).toSize(), ui::PictureDecoder::Fit::cover);
}

void EntityPictureLoader::onDecoded(const QUrl &url, QImage image, const QString &failure)
{
    if (ui::PictureDecoder *decoder = _decoding.take(url))
        decoder->deleteLater();
    if (image.isNull()) {
        QElapsedTimer since;
        since.start();
        _failed.insert(url, since);
        logging::warning(lcUi,
            QStringLiteral("[EntityCard] Picture not loaded: ") + url.toDisplayString(QUrl::RemoveQuery)
                + QStringLiteral(": ") + failure);
    } else {
        // The cost is at least 1 byte. A picture whose cost is above the cache's 64 MiB limit is
        // not kept by QCache.
        const qsizetype bytes = image.sizeInBytes();
        _pictures.insert(url, new QPixmap(QPixmap::fromImage(std::move(image))), qMax<qsizetype>(1, bytes));
    }
    Q_EMIT finished(url);
}

} // namespace quillane
