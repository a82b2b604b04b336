/*
 * Draws the logo scaled and faded around its centre, both driven by the shared pulse curve. It
 * also builds a full page that places the logo above a message label. The pulse time comes from a
 * clock started at the first show, or from a frozen time set for tests. A 16 ms timer requests
 * repaints only while the logo is shown and not frozen. Scale and opacity read the same time, so
 * they always move in step.
 */
#include "ui/kit/pulsing_logo.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/pulse_curve.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillane::ui {
namespace {

constexpr int frameMs = 16;

} // namespace

PulsingLogo::PulsingLogo(int size, QWidget *parent)
    : QWidget(parent)
    , _size(size)
{
    setFixedSize(size, size);
    _timer.setInterval(frameMs);
    connect(&_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

const QPixmap &PulsingLogo::logoPixmap()
{
    // The picture is loaded from resources once, on the first call. A missing resource yields a
    // null pixmap, which callers check for.
    static const QPixmap pixmap(QStringLiteral(":/assets/images/logo_padded.png"));
    return pixmap;
}

QPixmap PulsingLogo::logoPixmap(int height, qreal devicePixelRatio)
{
    const QPixmap &logo = logoPixmap();
    if (logo.isNull())
        return logo;
    // The logo is scaled in device pixels and then tagged with the ratio. For example, height 40
    // at ratio 2 gives 80 device pixels that are drawn as 40 logical pixels.
    QPixmap scaled = logo.scaledToHeight(qRound(height * devicePixelRatio), Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(devicePixelRatio);
    return scaled;
}

qreal PulsingLogo::pulseAt(qint64 ms)
{
    return pulseWave(ms, halfPeriodMs);
}

qint64 PulsingLogo::elapsedMs() const
{
    // A non-negative frozen time takes precedence. Before the first show the clock is invalid, so
    // the pulse sits at its start.
    if (_fixedMs >= 0)
        return _fixedMs;
    return _clock.isValid() ? _clock.elapsed() : 0;
}

qreal PulsingLogo::scale() const
{
    // Pulse 0 gives a scale of 0.96, and pulse 1 gives 1.04.
    return 0.96 + 0.08 * pulseAt(elapsedMs());
}

qreal PulsingLogo::opacity() const
{
    return 0.75 + 0.25 * pulseAt(elapsedMs());
}

void PulsingLogo::setElapsedMs(qint64 ms)
{
    _fixedMs = ms;
    // A frozen pulse no longer changes, so the frame timer stops, and a single update draws the
    // frozen frame.
    _timer.stop();
    update();
}

void PulsingLogo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_clock.isValid())
        _clock.start(); // the pulse starts at the first show
    // Only a live pulse needs frames. A frozen one stays still even after being shown again.
    if (_fixedMs < 0)
        _timer.start();
}

void PulsingLogo::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer.stop();
}

void PulsingLogo::paintEvent(QPaintEvent *)
{
    const QPixmap &logo = logoPixmap();
    if (logo.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    const QPointF centre = QRectF(rect()).center();
    // Translating to the centre, scaling, then translating back makes the logo grow and shrink in
    // place rather than from its corner.
    painter.translate(centre);
    painter.scale(scale(), scale());
    painter.translate(-centre);
    // The aspect ratio is kept. A 200x100 picture in a 140 box becomes 140x70, which is then
    // centred.
    const QSizeF fitted = QSizeF(logo.size()).scaled(QSizeF(_size, _size), Qt::KeepAspectRatio);
    QRectF target(QPointF(), fitted);
    target.moveCenter(centre);
    painter.drawPixmap(target, logo, QRectF(logo.rect()));
}

PulsingLogoScreen::PulsingLogoScreen(const QString &message, QWidget *parent)
    : QWidget(parent)
    , _logo(new PulsingLogo(140))
    , _message(plainLabel(message))
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(_logo, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    _message->setAlignment(Qt::AlignCenter);
    _message->setFont(AppTheme::textFont(TextStyle::bodyMedium));
    layout->addWidget(_message, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    applyTheme();
}

QString PulsingLogoScreen::message() const
{
    return _message->text();
}

void PulsingLogoScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Reapplied on every palette change so the message follows a theme switch.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

void PulsingLogoScreen::applyTheme()
{
    // The page background and the medium body text of the palette in use
    // (the toolkit's default one before the themes exist).
    QPalette labelPalette = _message->palette();
    // Only the window text colour is taken from this page's palette into the label's own palette.
    labelPalette.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    _message->setPalette(labelPalette);
}

} // namespace quillane::ui
