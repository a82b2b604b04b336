/*
 * Draws an indeterminate spinner whose turn and arc length are worked out at each paint from the
 * time since construction. A 16 ms timer requests repaints while the widget is shown and stops
 * when it is hidden. The elapsed clock never stops, so after a hide the arc reappears wherever
 * time has carried it.
 */
#include "ui/kit/progress_circle.h"

#include <QPainter>
#include <QtMath>

namespace quillane::ui {
namespace {
constexpr qint64 turnMs = 1400; // one turn of the arc
constexpr qint64 breathMs = 1333; // the arc grows and shrinks once
constexpr int frameMs = 16;
} // namespace

ProgressCircle::ProgressCircle(int diameter, qreal strokeWidth, QColor color, QWidget *parent)
    : QWidget(parent)
    , _diameter(diameter)
    , _strokeWidth(strokeWidth)
    , _color(std::move(color))
{
    setFixedSize(diameter, diameter);
    // Mouse events pass through to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _timer.setInterval(frameMs);
    connect(&_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    _clock.start();
}

void ProgressCircle::setColor(const QColor &color)
{
    _color = color;
    update();
}

qint64 ProgressCircle::phaseMs() const
{
    return _clock.elapsed();
}

void ProgressCircle::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _timer.start();
}

void ProgressCircle::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer.stop();
}

void ProgressCircle::paintEvent(QPaintEvent *)
{
    const qint64 phase = phaseMs();
    // At 700 ms the arc has turned 180 degrees, and at 1400 ms it is back at 0.
    const qreal rotation = 360.0 * (phase % turnMs) / turnMs;
    // The arc's length swings between 20 and 270 degrees.
    const qreal breath = 0.5 - 0.5 * qCos(2 * M_PI * (phase % breathMs) / breathMs);
    // A raised cosine swings breath from 0 to 1 and back over 1333 ms. Near 666 ms it is about 1,
    // which gives a span of about 270 degrees.
    const qreal span = 20 + 250 * breath;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color.isValid() ? _color : palette().color(QPalette::Highlight), _strokeWidth);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    // The pen straddles the path, so insetting by half the stroke keeps the whole stroke inside
    // the widget.
    const qreal inset = _strokeWidth / 2;
    const QRectF circle = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // QPainter angles are in sixteenths of a degree, and positive means counterclockwise. Both
    // values are negated so the arc turns and extends clockwise.
    painter.drawArc(circle, qRound(-(rotation)*16), qRound(-span * 16));
}

} // namespace quillane::ui
