#include "ui/kit/picture_decoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

namespace quillane::ui {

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

QImage PictureDecoder::decode(const QByteArray &encoded, QSize bound)
{
    QBuffer buffer;
    buffer.setData(encoded);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (full.isValid() && bound.isValid() && !bound.isEmpty()
        && (full.width() > bound.width() || full.height() > bound.height()))
        reader.setScaledSize(full.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

void PictureDecoder::submit(QByteArray encoded, QSize bound)
{
    if (encoded.isEmpty())
        return;
    if (!_waiting.isEmpty())
        ++_dropped;
    _waiting = std::move(encoded);
    _waitingBound = bound;
    _waitingSinceMs = _clock.elapsed();
    pump();
}

void PictureDecoder::clear()
{
    _waiting.clear();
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
    _watcher.setFuture(
        QtConcurrent::run(&PictureDecoder::decode, std::exchange(_waiting, QByteArray()), _waitingBound));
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
