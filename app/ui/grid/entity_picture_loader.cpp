#include "ui/grid/entity_picture_loader.h"

#include "utils/logging.h"
#include "utils/reply_finished.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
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

QPixmap EntityPictureLoader::picture(const QNetworkRequest &original)
{
    const QUrl url = original.url();
    if (const QPixmap *found = _pictures.object(url))
        return *found;
    if (_failed.contains(url) || _loading.contains(url))
        return {};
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
        image.loadFromData(reply->readAll());
    if (image.isNull()) {
        _failed.insert(url);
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
