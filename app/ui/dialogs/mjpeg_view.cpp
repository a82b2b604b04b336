/*
 * Shows a live MJPEG camera stream: CameraStream hands each received JPEG to onPicture, which
 * submits it to the PictureDecoder at the widget's pixel size, and onDecoded stores the result and
 * repaints. Show and hide events open and close the stream, while _finished keeps a failed or
 * ended stream from reopening until retry() clears it. setStatus moves between waiting, showing
 * and failed; it switches the failure panel and spinner to match, and on failed it also stops the
 * stream and drops pending decodes. paintEvent draws a black rounded ground, then either a spinner
 * or the picture scaled to fit and clipped to the rounded shape.
 */
#include "ui/dialogs/mjpeg_view.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillane {

namespace {

// A decode starts no sooner than one display frame after the last one ended.
constexpr std::chrono::milliseconds decodeInterval { 16 };

} // namespace

// The layout holds only the failure panel, which stays hidden until a failure; the picture and the
// spinner are painted directly rather than by child widgets.
MjpegView::MjpegView(QUrl streamUrl, CameraStream::Headers headers, QWidget *errorView, QWidget *parent)
    : QWidget(parent)
    , _streamUrl(std::move(streamUrl))
    , _headers(std::move(headers))
    , _failureView(new QWidget(this))
    , _decoder(decodeInterval)
{
    // This is possible because paintEvent covers the whole rect on every call (dialog colour
    // outside rounded corners, black inside), so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_failureView);
    auto *failure = new QVBoxLayout(_failureView);
    failure->setContentsMargins(0, 0, 0, 8);
    // With an errorView, that view takes all the spare height above the button; without one, a
    // stretch does, so the button sits at the bottom either way.
    if (errorView)
        failure->addWidget(errorView, 1);
    else
        failure->addStretch(1);
    auto *retryButton = new ui::TextButton(QStringLiteral("Try Again"), _failureView);
    retryButton->setObjectName(QStringLiteral("streamRetry"));
    failure->addWidget(retryButton, 0, Qt::AlignHCenter);
    _failureView->hide();
    connect(retryButton, &QAbstractButton::clicked, this, &MjpegView::retry);
    connect(&_decoder, &ui::PictureDecoder::decoded, this, &MjpegView::onDecoded);
    connect(&_decoder, &ui::PictureDecoder::undecodable, this, &MjpegView::onUndecodable);
    connect(&_stream, &CameraStream::pictureReceived, this, &MjpegView::onPicture);
    // The stream is marked finished before the status changes, so a later show does not reopen a
    // failed stream.
    connect(&_stream, &CameraStream::failed, this, [this] {
        _finished = true;
        setStatus(Status::failed);
    });
    // An ended stream is not a failure: the last picture and its status stay, but showEvent will
    // not reopen it.
    connect(&_stream, &CameraStream::ended, this, [this] { _finished = true; });

    // The spinner value is the arc's start angle in degrees, one full turn per 1000 ms, looping
    // without end (-1); each change only schedules a repaint.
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
    // The stream reopens on every show unless it finished; the spinner runs only while waiting,
    // the same rule setStatus applies.
    if (!_finished && !_stream.isRunning())
        startStream();
    if (_status == Status::waiting)
        _spinner.start();
}

void MjpegView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closing the stream and clearing the decoder means nothing is fetched or decoded while
    // hidden; _finished is untouched, so the next show reopens the stream unless it failed or
    // ended.
    _stream.stop();
    _decoder.clear();
    _spinner.stop();
}

void MjpegView::startStream()
{
    _stream.start(_streamUrl, _headers);
}

void MjpegView::retry()
{
    // Only a failed view can be retried, so clicks in any other status do nothing.
    if (_status != Status::failed)
        return;
    _finished = false;
    // Resetting the run gives the new stream a full allowance of undecodablePicturesForError; if
    // the view is hidden, showEvent opens the stream later because _finished is now false.
    _undecodableInARow = 0;
    setStatus(Status::waiting);
    if (isVisible())
        startStream();
}

void MjpegView::onPicture(const QByteArray &jpeg)
{
    ++_received;
    // Each picture is requested at the current pixel size, so after a resize the next decode
    // follows the new size.
    _decoder.submit(jpeg, targetSize());
}

QSize MjpegView::targetSize() const
{
    // Logical size times device pixel ratio: a 400x300 widget at ratio 1.5 asks for 600x450
    // pixels.
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

void MjpegView::onDecoded(const QImage &image, qint64 lagMs)
{
    if (_status == Status::failed)
        return; // a decode under way when the stream failed
    _lastLagMs = lagMs;
    _undecodableInARow = 0;
    _image = image;
    // Tagging the image with the ratio lets paintEvent divide it back to logical size: 600x450 at
    // 1.5 is drawn as 400x300.
    _image.setDevicePixelRatio(devicePixelRatioF());
    ++_decoded;
    // The first decoded picture leaves waiting; later calls are no-ops inside setStatus.
    setStatus(Status::showing);
    update();
    Q_EMIT pictureShown();
}

void MjpegView::onUndecodable()
{
    // The total counts every undecodable picture, even after a failure; the run counter rises only
    // while not failed and is reset by any decoded picture.
    ++_undecodable;
    // A damaged picture keeps the previous one up; a stream of nothing else fails.
    if (_status != Status::failed && ++_undecodableInARow >= undecodablePicturesForError)
        setStatus(Status::failed);
}

void MjpegView::setStatus(Status status)
{
    // Returning early on an unchanged status means statusChanged fires only on real changes.
    if (_status == status)
        return;
    _status = status;
    if (status == Status::failed) {
        // Nobody sees a picture behind the error view: none is fetched or decoded.
        _finished = true;
        _stream.stop();
        _decoder.clear();
    }
    _failureView->setVisible(status == Status::failed);
    // The spinner runs only while waiting and visible; showing and failed both stop it.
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
    QPainterPath shape;
    // With rounded corners, the dialog background is filled first so the area outside the corners
    // blends into the dialog; without them, the black fill alone covers everything.
    if (_cornerRadius > 0) {
        painter.fillRect(area, ui::theme().dialogBackground);
        shape.addRoundedRect(area, _cornerRadius, _cornerRadius);
    } else {
        shape.addRect(area);
    }
    painter.fillPath(shape, Qt::black);
    // A failed view paints only the black ground; the failure panel child lies over it.
    if (_status == Status::failed)
        return;
    // Waiting shows the spinner even when an earlier picture is still held, as after retry().
    if (_status == Status::waiting || _image.isNull()) {
        const qreal side = 36;
        const QRectF ring(area.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        painter.setPen(QPen(QColor(255, 255, 255, 200), 4, Qt::SolidLine, Qt::RoundCap));
        // QPainter angles are in sixteenths of a degree and run counter-clockwise, so negating
        // turns the 270-degree arc clockwise; a value of 90 gives a start of -1440.
        const int start = int(-_spinner.currentValue().toReal() * 16);
        painter.drawArc(ring, start, 270 * 16);
        return;
    }
    // Fit with aspect ratio kept: a 640x480 logical picture in a 400x400 area becomes 400x300,
    // centred with 50 px of black above and below.
    const QSizeF shown = (QSizeF(_image.size()) / _image.devicePixelRatio()).scaled(area.size(), Qt::KeepAspectRatio);
    const QRectF target(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    // The picture fills the rounded shape's part of its rectangle, so its
    // corners are smoothed as the black ground's are.
    QBrush picture(_image);
    // The brush transform maps image pixels onto target, so filling a path paints the picture
    // exactly where drawing it into target would.
    picture.setTransform(QTransform::fromTranslate(target.x(), target.y())
                             .scale(target.width() / _image.width(), target.height() / _image.height()));
    QPainterPath pictureArea;
    pictureArea.addRect(target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillPath(shape.intersected(pictureArea), picture);
}

} // namespace quillane
