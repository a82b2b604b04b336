#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

namespace quillane {

// The one clock behind every pulse of the dashboard (card icons, top-sensor
// pills). It ticks at most 30 times a second and only while something pulses:
// a painter that draws a pulsing item calls keepRunning(), and the clock
// stops after a tick in which nobody did. Listeners of tick() repaint just
// their pulsing parts.
//
// A pulse runs from opacity 1.0 down to 0.3 in 1500 ms and back up in
// 1500 ms, on the application's one pulse curve (ui::pulseWave), starting at
// whatever moment its owner started it.
class PulseClock : public QObject {
    Q_OBJECT
public:
    static constexpr int halfPeriodMs = 1500;
    static constexpr int tickMs = 33;

    // The application's clock.
    static PulseClock &shared();

    explicit PulseClock(QObject *parent = nullptr);

    // Milliseconds on this clock; a fixed time when one was set for tests.
    qint64 now() const;
    void setNowForTesting(std::optional<qint64> ms) { _fixedNow = ms; }

    // The opacity of a pulse that has been running for this long.
    static qreal opacityAfter(qint64 elapsedMs);

    // Asks for the next tick; starts the clock when it is stopped.
    void keepRunning();
    bool isRunning() const { return _timer.isActive(); }

Q_SIGNALS:
    void tick();

private:
    void onTick();

    QElapsedTimer _elapsed;
    QTimer _timer;
    bool _wanted = false;
    std::optional<qint64> _fixedNow;
};

} // namespace quillane
