#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace quillane {

// The retry series of the connection attempts and its rule: a failed attempt
// is retried after n times the unit (n the failures so far, 1 to 5); the
// sixth failure ends the series. It holds the count of failed attempts, the
// one retry waiting to run, and a generation that each new attempt and each
// cancellation moves on, so that an attempt or retry of an older generation
// knows it has been superseded.
//
// A channel that closes by itself before it has stayed up for settledAfter
// (counted from its authentication) is one more failure of the series, even
// when the attempt that opened it succeeded; only a channel that stayed up
// that long lets the next failure start a new series.
//
// A series that has ended is not the end: the way back tries again by itself,
// far apart (every wayBack, a little later at random so that many clients of
// one home do not come back at once), until an attempt succeeds or a new
// series or a cancellation takes over.
class ConnectionRetry : public QObject {
    Q_OBJECT
public:
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    static constexpr int maxFailedAttempts = 5;

    // changed: the attempts or the scheduled flag changed (not called when a
    // waiting retry starts to run).
    ConnectionRetry(Sleeper sleep, std::chrono::milliseconds unit, std::chrono::milliseconds settledAfter,
        std::function<void()> changed, QObject *parent = nullptr);

    quint64 generation() const { return _generation; }
    bool isCurrent(quint64 generation) const { return generation == _generation; }
    bool isScheduled() const { return _scheduled; }
    // Failed attempts in the current series, as shown.
    int attempts() const { return _attempts; }
    void setAttempts(int attempts);

    // A new series: no failures, no channel being watched.
    void startSeries();
    // An attempt succeeded: the count shown is 0 again; the series' failures
    // are kept until the channel has stayed up.
    void attemptSucceeded();
    // The channel has been authenticated.
    void channelUp();
    // The channel closed by itself; call before attemptFailed for that loss.
    void channelLost();
    // A failed attempt: schedules retry after the series' next wait and gives
    // none, or, when the series is over, gives the text of its final failure.
    std::optional<QString> attemptFailed(const QString &error, std::function<QCoro::Task<>()> retry);

    // After the series' final failure: runs `retry` once wayBack (and a
    // little) from now, unless something supersedes it before.
    void scheduleWayBack(std::function<QCoro::Task<>()> retry);
    bool isWayBackScheduled() const { return _wayBack.isActive(); }
    void stopWayBack();
    void setWayBackInterval(std::chrono::milliseconds interval) { _wayBackInterval = interval; }

    // Drops the waiting retry and the way back, and supersedes every attempt begun before.
    void cancel();

private:
    void schedule(std::function<QCoro::Task<>()> retry);
    QCoro::Task<> waitAndRun(quint64 generation, int attempt, std::function<QCoro::Task<>()> retry);

    Sleeper _sleep;
    std::chrono::milliseconds _unit;
    std::chrono::milliseconds _settledAfter;
    std::function<void()> _changed;
    quint64 _generation = 0;
    bool _scheduled = false;
    int _attempts = 0;
    // The failures of the series carried over a success until its channel has stayed up.
    int _carried = 0;
    QElapsedTimer _upSince; // valid while an authenticated channel is watched
    std::chrono::milliseconds _wayBackInterval { 60000 };
    QTimer _wayBack;
    std::function<QCoro::Task<>()> _wayBackRetry;
};

} // namespace quillane
