/*
 * Folds elapsed time into a triangle wave between 0 and 1, then eases it with one cached cubic
 * Bézier curve.
 */
#include "ui/kit/pulse_curve.h"

#include <QEasingCurve>
#include <QPointF>

namespace quillane::ui {

namespace {

// cubic-bezier(0.42, 0, 0.58, 1): a Bézier spline, which QEasingCurve::InOutCubic is not.
const QEasingCurve &easeInOut()
{
    // The curve is built once, on first use, and then shared by every caller.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    return curve;
}

} // namespace

qreal pulseWave(qint64 elapsedMs, int halfPeriodMs)
{
    if (halfPeriodMs <= 0)
        return 0;
    const qint64 period = 2 * qint64(halfPeriodMs);
    // Adding the period before the second modulo keeps negative times in range. With a half period
    // of 1500, -500 gives phase 2500.
    const qint64 phase = ((elapsedMs % period) + period) % period;
    // A phase in the second half runs backwards. Phase 2500 gives progress (3000 - 2500) / 1500,
    // which is one third.
    const qreal progress = phase <= halfPeriodMs ? qreal(phase) / halfPeriodMs : qreal(period - phase) / halfPeriodMs;
    return easeInOut().valueForProgress(progress);
}

} // namespace quillane::ui
