#pragma once

#include "ui/kit/picture_bytes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

namespace quillane::ui {

// Decodes encoded pictures (JPEG, PNG, ...) on a worker thread, one at a
// time, so the event loop never waits for a decode. The newest picture wins:
// one that arrives while another is being decoded replaces the one waiting,
// and only the newest waiting picture is decoded next. A decode starts no
// sooner than `interval` after the previous one ended, which bounds the
// decoder's share of a core when pictures come faster than they decode.
//
// Every decoder shares the same few worker threads (the camera's, the
// cards', the notification pictures' and the backgrounds'), so many pictures
// at once queue for them rather than take every core and their full-size
// buffers at once. A picture whose header claims more than maximumPixels is
// refused before any of it is decoded: a small file may claim a huge picture,
// and the decoder would allocate all of it.
//
// The worker takes the bytes and the size and touches no QObject; the bytes
// are freed on the worker once decoded. A body given in the pieces it
// arrived in is joined there too, so a large body is neither copied nor
// freed on the thread that submits it. Destroying the decoder while it works
// drops that result.
//
//   decoder.submit(jpeg, view->size());   // decoded(image, lagMs) or undecodable() follows
class PictureDecoder : public QObject {
    Q_OBJECT
public:
    // How a picture meets its bound: whole, inside it; its middle part in the
    // bound's shape, to cover it (neither scales a picture up); or that middle
    // part at exactly the bound, scaled up when it is smaller.
    enum class Fit { inside, cover, fill };
    // The most pixels a picture may claim (8192 x 8192).
    static constexpr qint64 maximumPixels = qint64(8192) * 8192;

    explicit PictureDecoder(std::chrono::milliseconds interval, QObject *parent = nullptr);
    ~PictureDecoder() override;

    // Decodes `encoded` at no more than `bound` (its proportions kept; an
    // empty bound: its own size) once the decoder is free. A photo comes
    // upright, as its orientation flag says; the bound and the fit are the
    // upright picture's.
    void submit(QByteArray encoded, QSize bound, Fit fit = Fit::inside);
    // The same for bytes as they arrived (in pieces, or a buffer filled in place).
    void submit(PictureBytes bytes, QSize bound, Fit fit = Fit::inside);
    // Drops the waiting picture; a decode under way still reports.
    void clear();

    // A decode has started and its result has not been handed on yet.
    bool isDecoding() const { return _decoding; }
    bool hasWaiting() const { return !_waiting.isEmpty(); }
    // Pictures replaced while waiting, never decoded.
    int droppedPictures() const { return _dropped; }

    // The decode itself, on whichever thread calls it: a null image for bytes
    // that are no picture or claim more than maximumPixels. The picture comes
    // paintable().
    static QImage decode(const QByteArray &encoded, QSize bound, Fit fit = Fit::inside);
    // The picture in the form a painter draws and a pixmap holds as it is:
    // 32-bit RGB, with premultiplied alpha when a pixel is see-through. A
    // pixmap made of it shares its pixels, so showing a decoded picture
    // converts and copies nothing on the thread that shows it.
    static QImage paintable(QImage image);
    // decode() on the shared workers.
    static QFuture<QImage> decodeOnWorker(QByteArray encoded, QSize bound, Fit fit = Fit::inside);
    // The bytes as they arrived, joined (if in pieces) and decoded on the shared workers.
    static QFuture<QImage> decodeOnWorker(PictureBytes bytes, QSize bound, Fit fit = Fit::inside);

    // Frees a body's bytes on the picture workers.
    static void release(PictureBytes bytes);

    // The middle part of a picture of `size` in `shape`'s proportions, and
    // the size that part is kept at within `bound` (never larger than itself).
    static QRect coverPart(QSize size, QSize shape);
    static QSize keptSize(QSize part, QSize bound);

Q_SIGNALS:
    // lagMs: from the picture's submission to the end of its decode.
    void decoded(const QImage &image, qint64 lagMs);
    // The picture's bytes did not make a picture, or claimed more than maximumPixels.
    void undecodable();

private:
    // For a 32-bit picture with premultiplied alpha.
    static bool hasSeeThroughPixel(const QImage &image);
    void pump();
    void onDecoded();

    std::chrono::milliseconds _interval;
    QFutureWatcher<QImage> _watcher;
    QTimer _pace;
    QElapsedTimer _clock;
    PictureBytes _waiting;
    QSize _waitingBound;
    Fit _waitingFit = Fit::inside;
    qint64 _waitingSinceMs = 0;
    qint64 _decodingSinceMs = 0;
    qint64 _lastEndMs = -1;
    bool _decoding = false;
    int _dropped = 0;
};

} // namespace quillane::ui
