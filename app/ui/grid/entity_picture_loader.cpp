#include "ui/grid/entity_picture_loader.h"

#include "utils/logging.h"
#include "utils/reply_finished.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QScreen>
#include <QStandardPaths>

namespace quillane {

EntityPictureLoader::EntityPictureLoader(const QString &cacheDirectory, QObject *parent)
    : QObject(parent)
    , _network(new QNetworkAccessManager(this))
{
    if (!cacheDirectory.isEmpty()) {
        auto *cache = new QNetworkDiskCache(_network);
        cache->setCacheDirectory(cacheDirectory);
        cache->setMaximumCacheSize(64 * 1024 * 1024);
        _network->setCache(cache);
    }
}

EntityPictureLoader::~EntityPictureLoader()
{
    // Replies end with their manager; nothing may reach this object meanwhile.
    for (QNetworkReply *reply : std::as_const(_loading))
        reply->disconnect(this);
}

QString EntityPictureLoader::defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/entity_pictures");
}

QRect EntityPictureLoader::shownPart(QSize size, QSize card)
{
    if (size.isEmpty() || card.isEmpty())
        return QRect(QPoint(0, 0), size);
    // The card covers itself with the picture, centred: only this middle part shows.
    const QSize part = card.scaled(size, Qt::KeepAspectRatio);
    return QRect(QPoint((size.width() - part.width()) / 2, (size.height() - part.height()) / 2), part);
}

QSize EntityPictureLoader::keptSize(QSize part, QSize largest)
{
    if (part.width() <= largest.width() && part.height() <= largest.height())
        return part;
    return part.scaled(largest, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

namespace {

qreal largestPixelRatio()
{
    qreal ratio = 1;
    for (const QScreen *screen : QGuiApplication::screens())
        ratio = qMax(ratio, screen->devicePixelRatio());
    return ratio;
}

// Decodes only what a card shows, at the size it shows it.
QImage decodeForCard(const QByteArray &bytes, QSize largestCard)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        const QRect part = EntityPictureLoader::shownPart(size, largestCard);
        const QSize kept
            = EntityPictureLoader::keptSize(part.size(), (QSizeF(largestCard) * largestPixelRatio()).toSize());
        if (part.size() != size)
            reader.setClipRect(part);
        if (kept != part.size())
            reader.setScaledSize(kept);
    }
    return reader.read();
}

} // namespace

QPixmap EntityPictureLoader::picture(const QNetworkRequest &original)
{
    const QUrl url = original.url();
    if (const QPixmap *found = _pictures.object(url))
        return *found;
    if (_loading.contains(url))
        return {};
    if (auto failed = _failed.constFind(url); failed != _failed.cend()) {
        if (!failed->hasExpired(_retryDelayMs))
            return {};
        _failed.erase(failed);
    }
    QNetworkRequest request = original;
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply *reply = _network->get(request);
    _loading.insert(url, reply);
    limitReplySize(reply, maximumBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { onFinished(reply, url); });
    return {};
}

void EntityPictureLoader::onFinished(QNetworkReply *reply, const QUrl &url)
{
    reply->deleteLater();
    _loading.remove(url);
    QImage image;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        image = decodeForCard(reply->readAll(), _largestCard);
    if (image.isNull()) {
        QElapsedTimer since;
        since.start();
        _failed.insert(url, since);
        logging::warning(lcUi,
            QStringLiteral("[EntityCard] Picture not loaded: ") + url.toDisplayString(QUrl::RemoveQuery)
                + QStringLiteral(": ")
                + (reply->error() == QNetworkReply::NoError ? QStringLiteral("no picture data")
                                                            : reply->errorString()));
    } else {
        const qsizetype bytes = image.sizeInBytes();
        _pictures.insert(url, new QPixmap(QPixmap::fromImage(std::move(image))), qMax<qsizetype>(1, bytes));
    }
    Q_EMIT finished(url);
}

} // namespace quillane
