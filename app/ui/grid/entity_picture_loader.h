#pragma once

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkRequest>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillane::ui {
class PictureDecoder;
class PictureReply;
} // namespace quillane::ui

namespace quillane {

// Loads entity pictures through one network manager with a disk cache, so a
// card drawn again with the same picture does not fetch it again; a request
// that asks not to be saved (a camera's snapshot) is fetched anew and kept in
// memory only. Pictures are decoded on the picture workers when their reply
// ends, never on the UI thread nor while painting, and kept only as large as
// the largest card shows them: the middle part in the card's shape, scaled
// down to the card's size at the screens' pixel ratio. So a huge picture
// costs its card's size in memory, never a fetch per repaint. A body goes to
// the worker as it arrived (ui::PictureReply): it is never read, copied or
// freed on the UI thread, and the decoded picture comes in the form its
// pixmap holds, so showing it converts nothing.
//
// A picture that cannot be loaded (an HTTP error, no picture data, too
// large, too slow) is remembered as failed and asked for again only after
// retryDelay, so a server that was restarting shows it again later.
class EntityPictureLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maximumBytes = 8 * 1024 * 1024;
    static constexpr int timeoutMs = 20000;
    static constexpr int defaultRetryDelayMs = 60000;

    // Caches on disk under cacheDirectory; none keeps pictures in memory only.
    explicit EntityPictureLoader(const QString &cacheDirectory = {}, QObject *parent = nullptr);
    ~EntityPictureLoader() override;

    // The decoded picture of this request, or a null pixmap while it loads or
    // after it failed. The first call for an address starts its load.
    QPixmap picture(const QNetworkRequest &request);
    bool hasFailed(const QUrl &url) const { return _failed.contains(url); }
    // Fetched or being decoded.
    bool isLoading(const QUrl &url) const { return _loading.contains(url) || _decoding.contains(url); }

    // The largest card, in logical pixels: pictures are kept in its shape and at
    // most its size (times the largest pixel ratio of the screens).
    void setLargestCard(QSize logical) { _largestCard = logical.expandedTo(QSize(1, 1)); }
    QSize largestCard() const { return _largestCard; }
    // The time after a failure before a picture is asked for again (also for past failures).
    void setRetryDelay(int ms) { _retryDelayMs = ms; }

    // The part of a picture of `size` that a card of `card`'s shape shows.
    static QRect shownPart(QSize size, QSize card);

    // The application's cache folder for pictures.
    static QString defaultCacheDirectory();
    // Empties the disk cache under cacheDirectory (a loader using it reads
    // nothing of the old pictures afterwards).
    static void clearDiskCache(const QString &cacheDirectory = defaultCacheDirectory());
    // Every loader forgets the pictures it keeps in memory, its failures and
    // the loads under way (their results are dropped): what is asked for
    // afterwards is fetched anew. For when another account uses the home.
    static void forgetAllPictures();
    void forgetPictures();

Q_SIGNALS:
    // The picture of this address arrived (or failed): cards showing it repaint.
    void finished(const QUrl &url);

private:
    void onFinished(ui::PictureReply &body, const QUrl &url);
    void onDecoded(const QUrl &url, QImage image, const QString &failure);

    QNetworkAccessManager *_network;
    QCache<QUrl, QPixmap> _pictures { 64 * 1024 * 1024 }; // cost: bytes
    QHash<QUrl, QNetworkReply *> _loading;
    QHash<QUrl, ui::PictureDecoder *> _decoding;
    QHash<QUrl, QElapsedTimer> _failed; // since the failure
    QSize _largestCard { 296, 269 };
    int _retryDelayMs = defaultRetryDelayMs;
};

} // namespace quillane
