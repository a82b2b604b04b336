#include "ui/kit/picture_decoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace quillane::ui {

namespace {

// Two workers: a camera picture and a large card picture decode side by side,
// and a screen full of large pictures holds two full-size buffers at most.
QThreadPool &pictureWorkers();

struct PictureWorkers : QThreadPool {
    PictureWorkers()
    {
        setMaxThreadCount(2);
        // The decodes under way end with the application object, while Qt's
        // own workers, which large scalings use, are still there.
        qAddPostRoutine([] { pictureWorkers().waitForDone(); });
    }
};

QThreadPool &pictureWorkers()
{
    static PictureWorkers pool;
    return pool;
}

} // namespace

PictureDecoder::PictureDecoder(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent)
    , _interval(interval)
{
    _clock.start();
    _pace.setSingleShot(true);
    _pace.setTimerType(Qt::PreciseTimer);
    connect(&_pace, &QTimer::timeout, this, &PictureDecoder::pump);
    connect(&_watcher, &QFutureWatcher<QImage>::finished, this, &PictureDecoder::onDecoded);
}

QRect PictureDecoder::coverPart(QSize size, QSize shape)
{
    if (size.isEmpty() || shape.isEmpty())
        return QRect(QPoint(0, 0), size);
    const QSize part = shape.scaled(size, Qt::KeepAspectRatio);
    return QRect(QPoint((size.width() - part.width()) / 2, (size.height() - part.height()) / 2), part);
}

QSize PictureDecoder::keptSize(QSize part, QSize bound)
{
    if (bound.isEmpty() || (part.width() <= bound.width() && part.height() <= bound.height()))
        return part;
    return part.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage PictureDecoder::decode(const QByteArray &encoded, QSize bound, Fit fit)
{
    QBuffer buffer;
    buffer.setData(encoded);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    // A photo is shown upright: its orientation flag turns it once it is read.
    reader.setAutoTransform(true);
    // The size the header claims, read before anything is decoded; the clip
    // and the scaling apply to the picture as stored, before it is turned, so
    // a bound for the upright picture is turned the other way for them.
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty() || qint64(full.width()) * full.height() > maximumPixels)
        return QImage();
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        bound.transpose();
    QRect part(QPoint(0, 0), full);
    QSize kept = full;
    if (bound.isValid() && !bound.isEmpty()) {
        if (fit != Fit::inside)
            part = coverPart(full, bound);
        kept = fit == Fit::fill ? bound : keptSize(part.size(), bound);
    }
    if (part.size() != full)
        reader.setClipRect(part);
    if (kept != part.size())
        reader.setScaledSize(kept);
    return paintable(reader.read());
}

QImage PictureDecoder::paintable(QImage image)
{
    if (image.isNull())
        return image;
    if (!image.hasAlphaChannel()) {
        if (image.format() != QImage::Format_RGB32)
            image.convertTo(QImage::Format_RGB32);
        return image;
    }
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    // A pixmap keeps a picture without a see-through pixel as opaque, and
    // would look for one and convert it where it is made.
    if (!hasSeeThroughPixel(image))
        image.convertTo(QImage::Format_RGB32);
    return image;
}

bool PictureDecoder::hasSeeThroughPixel(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return true;
    }
    return false;
}

QFuture<QImage> PictureDecoder::decodeOnWorker(QByteArray encoded, QSize bound, Fit fit)
{
    return QtConcurrent::run(&pictureWorkers(), &PictureDecoder::decode, std::move(encoded), bound, fit);
}

QFuture<QImage> PictureDecoder::decodeOnWorker(PictureBytes bytes, QSize bound, Fit fit)
{
    return QtConcurrent::run(
        &pictureWorkers(), [](PictureBytes bytes, QSize bound, Fit fit) { return decode(bytes.whole(), bound, fit); },
        std::move(bytes), bound, fit);
}

void PictureDecoder::release(PictureBytes bytes)
{
    if (!bytes.isEmpty())
        pictureWorkers().start([bytes = std::move(bytes)] {}); // the task, and the bytes, end there
}

void PictureDecoder::submit(QByteArray encoded, QSize bound, Fit fit)
{
    submit(PictureBytes(QByteArrayList { std::move(encoded) }), bound, fit);
}

void PictureDecoder::submit(PictureBytes bytes, QSize bound, Fit fit)
{
    if (bytes.isEmpty())
        return;
    if (!_waiting.isEmpty()) {
        ++_dropped;
        release(std::exchange(_waiting, PictureBytes()));
    }
    _waiting = std::move(bytes);
    _waitingBound = bound;
    _waitingFit = fit;
    _waitingSinceMs = _clock.elapsed();
    pump();
}

PictureDecoder::~PictureDecoder()
{
    release(std::move(_waiting));
}

void PictureDecoder::clear()
{
    release(std::exchange(_waiting, PictureBytes()));
    _pace.stop();
}

void PictureDecoder::pump()
{
    if (_decoding || _waiting.isEmpty())
        return;
    if (_lastEndMs >= 0) {
        const qint64 wait = _lastEndMs + _interval.count() - _clock.elapsed();
        if (wait > 0) {
            if (!_pace.isActive())
                _pace.start(int(wait));
            return;
        }
    }
    _decoding = true;
    _decodingSinceMs = _waitingSinceMs;
    _watcher.setFuture(decodeOnWorker(std::exchange(_waiting, PictureBytes()), _waitingBound, _waitingFit));
}

void PictureDecoder::onDecoded()
{
    _decoding = false;
    _lastEndMs = _clock.elapsed();
    const QImage image = _watcher.future().result();
    const qint64 lag = _lastEndMs - _decodingSinceMs;
    // The next picture is paced from now, whatever the receivers do.
    pump();
    if (image.isNull())
        Q_EMIT undecodable();
    else
        Q_EMIT decoded(image, lag);
}

} // namespace quillane::ui
