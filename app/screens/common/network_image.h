#pragma once

#include "ui/kit/picture_decoder.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;

namespace quillane::ui {

// Pictures from a network address, through one network access with a disk
// cache (in the user's cache folder). Only http and https addresses are
// fetched; a failed load gives a null image, and so does a body larger than
// maxBytes (announced or not: the load stops there). Nothing blocks the event
// loop: pictures are decoded on the picture workers.
//
//   const QImage image = co_await NetworkImageLoader::instance().load(url);
class NetworkImageLoader {
public:
    // The largest picture accepted, in bytes.
    static constexpr qint64 maxBytes = 20 * 1024 * 1024;

    static NetworkImageLoader &instance();

    // Fails never: a null image when the address is refused or the load fails.
    QCoro::Task<QImage> load(QUrl url, int timeoutMs = 30000);
    // The picture's bytes, undecoded, as they arrived (PictureReply); none
    // when the load fails.
    QCoro::Task<PictureBytes> fetch(QUrl url, int timeoutMs = 30000);
    // Empties the disk cache.
    void clearDiskCache();
    // The disk cache's folder.
    static QString cacheDirectory();

private:
    NetworkImageLoader();
    QNetworkAccessManager *_network;
};

// A full-area background picture, scaled to cover the widget (cut at the
// edges), black while it loads or when it cannot be loaded, under a black
// layer of the given opacity. The picture is decoded on the picture workers
// once for each size the widget takes (the newest size first; the previous
// picture, stretched, stands in meanwhile), never at a paint. Its bytes are
// kept as they arrived, and freed on the picture workers.
//
//   auto *background = new CoverImage(SignInBackground::url(QStringLiteral("/1920/1080")), 0.6, this);
class CoverImage : public QWidget {
    Q_OBJECT
public:
    CoverImage(QUrl url, qreal shadeOpacity, QWidget *parent = nullptr);
    ~CoverImage() override;

    bool isLoaded() const { return !_image.isNull(); }
    // The picture as decoded for the current size, in device pixels.
    const QImage &image() const { return _image; }
    // The load has ended, with a picture or without one.
    bool hasFinished() const { return _finished; }
    const QUrl &url() const { return _url; }

Q_SIGNALS:
    void loaded();
    // The load ended (after loaded() when it brought a picture).
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void decodeForSize();
    void onDecoded(QImage image);
    void finish();

    QUrl _url;
    qreal _shadeOpacity;
    PictureBytes _encoded; // freed on the picture workers
    PictureDecoder _decoder { std::chrono::milliseconds(0) };
    QImage _image;
    bool _finished = false;
};

// The address of the sign-in screens' background pictures: the build's
// QUILLANE_BACKGROUND_IMAGE_URL, or QUILLANE_BACKGROUND_IMAGE_URL from the
// environment (an http or https address), or the value set by setBaseUrl (tests).
class SignInBackground {
public:
    static QString baseUrl();
    static void setBaseUrl(const QString &url);
    // The base address followed by path ("/1920/1080").
    static QUrl url(const QString &path);
};

} // namespace quillane::ui
