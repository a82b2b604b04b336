/*
 * Runs one shared coarse timer that keeps ticking only while painters ask for it. Each
 * keepRunning() call sets a flag, and the next tick consumes that flag and emits tick(). A tick
 * that finds the flag unset stops the timer instead.
 */
#include "ui/kit/pulse_clock.h"

#include "ui/kit/pulse_curve.h"

namespace quillane {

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
    // When pulseWave goes from 0 to 1, the opacity goes from 1.0 down to 0.3.
    return 1.0 - 0.7 * ui::pulseWave(elapsedMs, halfPeriodMs);
}

void PulseClock::keepRunning()
{
    _wanted = true;
    if (!_timer.isActive())
        _timer.start();
}

void PulseClock::onTick()
{
    if (!_wanted) {
        _timer.stop();
        return;
    }
    // The flag is cleared before emitting. Unless some listener calls keepRunning() again before
    // the next tick, the timer stops then.
    _wanted = false;
    Q_EMIT tick();
}

} // namespace quillane
