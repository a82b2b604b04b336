#include "ui/dialogs/mjpeg_view.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillane {

namespace {

constexpr int frameIntervalMs = 16;

} // namespace

MjpegView::MjpegView(QUrl streamUrl, CameraStream::Headers headers, QWidget *errorView, QWidget *parent)
    : QWidget(parent)
    , _streamUrl(std::move(streamUrl))
    , _headers(std::move(headers))
    , _errorView(errorView)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_errorView) {
        layout->addWidget(_errorView);
        _errorView->hide();
    }
    _clock.start();
    _decodeTimer.setSingleShot(true);
    connect(&_decodeTimer, &QTimer::timeout, this, &MjpegView::decodePending);
    connect(&_stream, &CameraStream::pictureReceived, this, &MjpegView::onPicture);
    connect(&_stream, &CameraStream::failed, this, [this] {
        _finished = true;
        setStatus(Status::failed);
    });
    connect(&_stream, &CameraStream::ended, this, [this] { _finished = true; });

    _spinner.setStartValue(0.0);
    _spinner.setEndValue(360.0);
    _spinner.setDuration(1000);
    _spinner.setLoopCount(-1);
    connect(&_spinner, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void MjpegView::setCornerRadius(qreal radius)
{
    _cornerRadius = radius;
    update();
}

void MjpegView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_finished && !_stream.isRunning())
        startStream();
    if (_status == Status::waiting)
        _spinner.start();
}

void MjpegView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _stream.stop();
    _decodeTimer.stop();
    _spinner.stop();
}

void MjpegView::startStream()
{
    _stream.start(_streamUrl, _headers);
}

void MjpegView::onPicture(const QByteArray &jpeg)
{
    ++_received;
    _pending = jpeg;
    _pendingSinceMs = _clock.elapsed();
    if (!_decodeTimer.isActive()) {
        const qint64 wait = _lastDecodeMs + frameIntervalMs - _clock.elapsed();
        _decodeTimer.start(int(std::clamp<qint64>(wait, 0, frameIntervalMs)));
    }
}

QSize MjpegView::targetSize() const
{
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

void MjpegView::decodePending()
{
    if (_pending.isEmpty())
        return;
    const QByteArray jpeg = std::exchange(_pending, QByteArray());
    _lastDecodeMs = _clock.elapsed();
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QSize full = reader.size();
    const QSize target = targetSize();
    if (full.isValid() && target.isValid() && !target.isEmpty()
        && (full.width() > target.width() || full.height() > target.height()))
        reader.setScaledSize(full.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    _lastLagMs = _clock.elapsed() - _pendingSinceMs;
    if (image.isNull())
        return; // a damaged picture: the previous one stays up
    _image = std::move(image);
    _image.setDevicePixelRatio(devicePixelRatioF());
    ++_decoded;
    setStatus(Status::showing);
    update();
    Q_EMIT pictureShown();
}

void MjpegView::setStatus(Status status)
{
    if (_status == status)
        return;
    _status = status;
    if (_errorView)
        _errorView->setVisible(status == Status::failed);
    if (status == Status::waiting && isVisible())
        _spinner.start();
    else
        _spinner.stop();
    update();
    Q_EMIT statusChanged(status);
}

void MjpegView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void MjpegView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    if (_cornerRadius > 0) {
        // Corners outside the rounded area show the parent's ground.
        if (QWidget *parent = parentWidget())
            painter.fillRect(area, parent->palette().window());
        QPainterPath clip;
        clip.addRoundedRect(area, _cornerRadius, _cornerRadius);
        painter.setClipPath(clip);
    }
    painter.fillRect(area, Qt::black);
    if (_status == Status::failed)
        return;
    if (_status == Status::waiting || _image.isNull()) {
        const qreal side = 36;
        const QRectF ring(area.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        painter.setPen(QPen(QColor(255, 255, 255, 200), 4, Qt::SolidLine, Qt::RoundCap));
        const int start = int(-_spinner.currentValue().toReal() * 16);
        painter.drawArc(ring, start, 270 * 16);
        return;
    }
    const QSizeF shown = (QSizeF(_image.size()) / _image.devicePixelRatio()).scaled(area.size(), Qt::KeepAspectRatio);
    const QRectF target(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, _image);
}

} // namespace quillane
