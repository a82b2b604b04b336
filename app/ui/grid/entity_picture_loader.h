#pragma once

#include <QCache>
#include <QHash>
#include <QNetworkRequest>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillane {

// Loads entity pictures through one network manager with a disk cache, so a
// card drawn again with the same picture does not fetch it again. Pictures
// are decoded when their reply ends, never while painting; a picture that
// cannot be loaded (an HTTP error, no picture data, too large, too slow) is
// remembered as failed and not asked for again while the address is the same.
class EntityPictureLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maximumBytes = 8 * 1024 * 1024;
    static constexpr int timeoutMs = 20000;

    // Caches on disk under cacheDirectory; none keeps pictures in memory only.
    explicit EntityPictureLoader(const QString &cacheDirectory = {}, QObject *parent = nullptr);
    ~EntityPictureLoader() override;

    // The decoded picture of this request, or a null pixmap while it loads or
    // after it failed. The first call for an address starts its load.
    QPixmap picture(const QNetworkRequest &request);
    bool hasFailed(const QUrl &url) const { return _failed.contains(url); }
    bool isLoading(const QUrl &url) const { return _loading.contains(url); }

    // The application's cache folder for pictures.
    static QString defaultCacheDirectory();

Q_SIGNALS:
    // The picture of this address arrived (or failed): cards showing it repaint.
    void finished(const QUrl &url);

private:
    void onFinished(QNetworkReply *reply, const QUrl &url);

    QNetworkAccessManager *_network;
    QCache<QUrl, QPixmap> _pictures { 64 * 1024 * 1024 }; // cost: bytes
    QHash<QUrl, QNetworkReply *> _loading;
    QSet<QUrl> _failed;
};

} // namespace quillane
