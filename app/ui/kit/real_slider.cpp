/*
 * Maps a real interval onto the integer positions of QAbstractSlider. The positions are either a
 * given number of equal divisions or 36000 fine steps, and valueOfStep and stepOfValue convert
 * between the two. Mouse input goes from x to value to step through valueAtX, and painting goes
 * from value to x through xOfValue, so both use one track geometry. The base class's sliderMoved
 * and sliderReleased become moved() and released(), while any placement made by the program runs
 * with signals blocked.
 */
#include "ui/kit/real_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>

namespace quillane {

namespace {

// The number of positions for a continuous range: one step is 1/36000 of the span.
constexpr int continuousSteps = 36000;
constexpr qreal handleRadius = 9;
constexpr qreal trackHeight = 4;
constexpr int bubbleHeight = 28;

} // namespace

RealSlider::RealSlider(QWidget *parent)
    : QAbstractSlider(parent)
{
    setOrientation(Qt::Horizontal);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Until setRealRange is called, the slider covers 0 to 1 continuously, with a 1% single step
    // and a 10% page step.
    setRange(0, continuousSteps);
    setSingleStep(continuousSteps / 100);
    setPageStep(continuousSteps / 10);
    _activeColor = palette().color(QPalette::Highlight);
    // Both signals carry the real value at the handle, not the integer position.
    connect(this, &QAbstractSlider::sliderMoved, this, [this] { Q_EMIT moved(realValue()); });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] { Q_EMIT released(realValue()); });
}

void RealSlider::setRealRange(double minimum, double maximum, int divisions)
{
    // The current value is read before the range changes so it can be placed again in the new
    // range, clamped to it.
    const double current = realValue();
    _minimum = minimum;
    _maximum = maximum;
    // Zero or negative divisions mean a continuous slider.
    _divisions = divisions > 0 ? divisions : 0;
    // The span must be finite too: steps between -1e308 and 1e308 are not numbers.
    _usable = std::isfinite(minimum) && std::isfinite(maximum) && minimum < maximum && std::isfinite(maximum - minimum);
    setEnabled(_usable);
    // Every signal of this object is blocked, so re-ranging and re-placing are never reported as a
    // user move.
    const QSignalBlocker blocker(this);
    setRange(0, steps());
    setSingleStep(_divisions > 0 ? 1 : continuousSteps / 100);
    // With 25 divisions the page step is 2; with 5 it is kept at 1.
    setPageStep(_divisions > 0 ? std::max(1, _divisions / 10) : continuousSteps / 10);
    setValue(stepOfValue(current));
    update();
}

int RealSlider::steps() const
{
    return _divisions > 0 ? _divisions : continuousSteps;
}

double RealSlider::valueOfStep(int step) const
{
    if (!_usable)
        return _minimum;
    // The top step returns the maximum itself, rather than a computed value that floating-point
    // rounding could leave just short of it.
    if (step >= steps())
        return _maximum;
    // For the range 0 to 10 with 4 divisions, step 1 gives 2.5.
    return _minimum + (_maximum - _minimum) * step / steps();
}

int RealSlider::stepOfValue(double value) const
{
    // An unusable range or a non-finite value lands at step 0.
    if (!_usable || !std::isfinite(value))
        return 0;
    // Values outside the range clamp to its ends. With 0 to 10 and 4 divisions, 6.4 gives 2.56
    // steps, which rounds to step 3 (7.5).
    const double fraction = std::clamp((value - _minimum) / (_maximum - _minimum), 0.0, 1.0);
    return int(std::lround(fraction * steps()));
}

void RealSlider::setRealValue(double value)
{
    // A value arriving during a drag would otherwise pull the handle out from under the pointer.
    if (isSliderDown())
        return;
    const QSignalBlocker blocker(this);
    setValue(stepOfValue(value));
    update();
}

double RealSlider::realValue() const
{
    // The position, rather than the committed value, follows the handle during a drag.
    return valueOfStep(sliderPosition());
}

void RealSlider::setActiveColor(const QColor &color)
{
    _activeColor = color;
    update();
}

void RealSlider::setValueText(std::function<QString(double)> text)
{
    _valueText = std::move(text);
    // Having a bubble changes the reserved height, so the layout is asked for new size hints.
    updateGeometry();
}

qreal RealSlider::trackLeft() const
{
    return handleRadius + 2;
}

qreal RealSlider::trackRight() const
{
    // The track is kept at least 1 pixel long, so the divisions by its length never divide by zero
    // on a narrow widget.
    return std::max(trackLeft() + 1, width() - handleRadius - 2);
}

int RealSlider::valueBubbleSpace() const
{
    return _valueText ? bubbleHeight : 0;
}

qreal RealSlider::trackY() const
{
    // The track is centred in the height left below the bubble. With a 28-pixel bubble and height
    // 58, the track sits at y = 28 + 15 = 43.
    return valueBubbleSpace() + (height() - valueBubbleSpace()) / 2.0;
}

double RealSlider::valueAtX(qreal x) const
{
    const qreal fraction = std::clamp((x - trackLeft()) / (trackRight() - trackLeft()), 0.0, 1.0);
    // Snapping to the nearest step makes a drag land on the divisions.
    return valueOfStep(int(std::lround(fraction * steps())));
}

qreal RealSlider::xOfValue(double value) const
{
    return trackLeft() + (trackRight() - trackLeft()) * stepOfValue(value) / steps();
}

QSize RealSlider::sizeHint() const
{
    return QSize(200, int(2 * handleRadius + 12) + valueBubbleSpace());
}

QSize RealSlider::minimumSizeHint() const
{
    return QSize(60, sizeHint().height());
}

void RealSlider::mousePressEvent(QMouseEvent *event)
{
    // Ignored presses propagate to the parent.
    if (!_usable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    setSliderDown(true);
    // The press jumps the handle to the pointer. Because the slider is already down, setting the
    // position emits sliderMoved, and so moved().
    setSliderPosition(stepOfValue(valueAtX(event->position().x())));
    update();
}

void RealSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    event->accept();
    setSliderPosition(stepOfValue(valueAtX(event->position().x())));
    update();
}

void RealSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!isSliderDown() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // The position is set to the release point before letting go, so the released signal carries
    // the final value.
    setSliderPosition(stepOfValue(valueAtX(event->position().x())));
    setSliderDown(false);
    update();
}

void RealSlider::keyPressEvent(QKeyEvent *event)
{
    const int before = sliderPosition();
    QAbstractSlider::keyPressEvent(event);
    // QAbstractSlider emits sliderMoved only while the slider is down. Without these emits, a key
    // step would report nothing.
    if (sliderPosition() != before && !isSliderDown()) {
        // A key step is a whole gesture: a move and its release.
        Q_EMIT moved(realValue());
        Q_EMIT released(realValue());
    }
}

void RealSlider::wheelEvent(QWheelEvent *event)
{
    // Ignoring the wheel event lets it propagate to a scrolling parent.
    event->ignore();
}

void RealSlider::changeEvent(QEvent *event)
{
    // Before the base class, which would end a held gesture with a release.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        cancelGesture();
    QAbstractSlider::changeEvent(event);
}

void RealSlider::hideEvent(QHideEvent *event)
{
    QAbstractSlider::hideEvent(event);
    cancelGesture();
}

void RealSlider::cancelGesture()
{
    // With nothing held there is nothing to cancel, and no signal is sent.
    if (!isSliderDown())
        return;
    {
        // Blocking signals suppresses the sliderReleased that letting go would emit, so a dropped
        // gesture never sends released().
        const QSignalBlocker blocker(this);
        setSliderDown(false);
    }
    update();
    Q_EMIT gestureCancelled();
}

void RealSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor active = isEnabled() ? _activeColor : palette().color(QPalette::Disabled, QPalette::WindowText);
    QColor inactive = active;
    inactive.setAlphaF(0.25);
    const qreal y = trackY();
    // With an unusable range, the handle rests at the left end.
    const qreal handleX = _usable ? xOfValue(realValue()) : trackLeft();
    painter.setPen(Qt::NoPen);
    painter.setBrush(inactive);
    painter.drawRoundedRect(QRectF(trackLeft(), y - trackHeight / 2, trackRight() - trackLeft(), trackHeight), 2, 2);
    painter.setBrush(active);
    painter.drawRoundedRect(QRectF(trackLeft(), y - trackHeight / 2, handleX - trackLeft(), trackHeight), 2, 2);
    // Tick dots are drawn only for up to 60 divisions. Denser ones would merge into a line.
    if (_divisions > 0 && _divisions <= 60 && _usable) {
        QColor tick = palette().color(QPalette::Base);
        tick.setAlphaF(0.6);
        painter.setBrush(tick);
        for (int i = 0; i <= _divisions; ++i)
            painter.drawEllipse(QPointF(trackLeft() + (trackRight() - trackLeft()) * i / _divisions, y), 1, 1);
    }
    if (hasFocus()) {
        QColor halo = active;
        halo.setAlphaF(0.25);
        painter.setBrush(halo);
        painter.drawEllipse(QPointF(handleX, y), handleRadius + 5, handleRadius + 5);
    }
    painter.setBrush(active);
    painter.drawEllipse(QPointF(handleX, y), handleRadius, handleRadius);

    if (_valueText && isSliderDown()) {
        const QString text = _valueText(realValue());
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        const qreal textWidth = painter.fontMetrics().horizontalAdvance(text) + 16;
        // The bubble is centred over the handle but clamped so it stays within the widget; near
        // the left end it starts at x = 0.
        const QRectF bubble(
            std::clamp(handleX - textWidth / 2, 0.0, width() - textWidth), 0, textWidth, bubbleHeight - 6);
        painter.setBrush(active);
        painter.drawRoundedRect(bubble, 6, 6);
        painter.setPen(Qt::white);
        painter.drawText(bubble, Qt::AlignCenter, text);
    }
}

} // namespace quillane
