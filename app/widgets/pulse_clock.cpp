/*
 * One shared clock drives the pulsing fade of several widgets. Each user calls keepRunning
 * whenever it still wants frames, and the coarse timer emits tick every tickMs for as long as such
 * calls keep coming. opacityAfter maps a time in milliseconds to an opacity, and now() gives that
 * time, or a fixed time once one is set.
 */
#include "widgets/pulse_clock.h"

#include <QEasingCurve>
#include <QPointF>

namespace quillane {

namespace {

const QEasingCurve &pulseCurve()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        // An ease-in-out cubic from (0, 0) to (1, 1).
        c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    return curve;
}

} // namespace

PulseClock &PulseClock::shared()
{
    static PulseClock clock;
    return clock;
}

PulseClock::PulseClock(QObject *parent)
    : QObject(parent)
{
    _elapsed.start();
    _timer.setInterval(tickMs);
    _timer.setTimerType(Qt::CoarseTimer);
    connect(&_timer, &QTimer::timeout, this, &PulseClock::onTick);
}

qint64 PulseClock::now() const
{
    return _fixedNow ? *_fixedNow : _elapsed.elapsed();
}

qreal PulseClock::opacityAfter(qint64 elapsedMs)
{
    const qint64 period = 2 * halfPeriodMs;
    // Wraps any time into one period, negative ones too: −1 becomes period − 1. Progress rises
    // from 0 to 1 over the first half and falls back over the second, so the opacity runs 1.0 →
    // 0.3 → 1.0.
    const qint64 phase = ((elapsedMs % period) + period) % period;
    const qreal progress = phase < halfPeriodMs ? qreal(phase) / halfPeriodMs : qreal(period - phase) / halfPeriodMs;
    return 1.0 - 0.7 * pulseCurve().valueForProgress(progress);
}

void PulseClock::keepRunning()
{
    _wanted = true;
    if (!_timer.isActive())
        _timer.start();
}

void PulseClock::onTick()
{
    // The wish is cleared on each tick. With no keepRunning call since the previous one, the next
    // tick stops the timer.
    if (!_wanted) {
        _timer.stop();
        return;
    }
    _wanted = false;
    Q_EMIT tick();
}

} // namespace quillane
