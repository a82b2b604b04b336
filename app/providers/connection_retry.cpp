/*
 * Counts failed connection attempts and runs each retry after a wait that grows with the count,
 * plus a slower single-shot "way back" retry once a series has ended. attemptFailed raises the
 * count and starts a detached waitAndRun, which sleeps through the injected sleeper and then runs
 * the retry unless the generation has moved on, which cancel does. channelUp and channelLost time
 * how long an authenticated channel stayed up, which decides whether failures carried over a
 * success come back. The owner learns of changes only through the changed callback.
 */
#include "connection_retry.h"

#include "utils/detached.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>

namespace quillane {

ConnectionRetry::ConnectionRetry(Sleeper sleep, std::chrono::milliseconds unit, std::chrono::milliseconds settledAfter,
    std::function<void()> changed, QObject *parent)
    : QObject(parent)
    , _sleep(std::move(sleep))
    , _unit(unit)
    , _settledAfter(settledAfter)
    , _changed(std::move(changed))
{
    _wayBack.setSingleShot(true);
    // std::exchange empties the stored retry before it runs, so a timeout runs it at most once,
    // and a later stopWayBack or scheduleWayBack cannot reach the task that has already started.
    connect(&_wayBack, &QTimer::timeout, this, [this]() {
        if (auto retry = std::exchange(_wayBackRetry, {}))
            runDetached(retry(), QStringLiteral("[AppState] Way back"));
    });
}

void ConnectionRetry::setAttempts(int attempts)
{
    if (_attempts != attempts) {
        _attempts = attempts;
        _changed();
    }
}

void ConnectionRetry::startSeries()
{
    _carried = 0;
    _upSince.invalidate();
    setAttempts(0);
}

void ConnectionRetry::attemptSucceeded()
{
    // Keeps the larger count. With 3 failures before this success, _carried becomes 3 while the
    // shown count drops to 0.
    _carried = std::max(_carried, _attempts);
    setAttempts(0);
}

void ConnectionRetry::channelUp()
{
    _upSince.start();
}

void ConnectionRetry::channelLost()
{
    // Settled only when channelUp was called and the channel stayed up at least settledAfter. With
    // settledAfter of 30 s and a loss after 10 s, the 3 carried failures come back; the next
    // attemptFailed makes 4 and waits 4 units.
    const bool settled = _upSince.isValid() && _upSince.elapsed() >= _settledAfter.count();
    _upSince.invalidate();
    if (settled) {
        _carried = 0;
        setAttempts(0);
    } else {
        // The exchange clears _carried, so carried failures come back only once.
        setAttempts(std::max(_attempts, std::exchange(_carried, 0)));
    }
}

std::optional<QString> ConnectionRetry::attemptFailed(const QString &error, std::function<QCoro::Task<>()> retry)
{
    // The check comes before the increment. At 5 failures the next one ends the series with a
    // message and schedules nothing.
    if (_attempts >= maxFailedAttempts) {
        return QStringLiteral("Failed to connect to Home Assistant after %1 attempts: %2")
            .arg(maxFailedAttempts)
            .arg(error);
    }
    // The new count sets the wait: the first failure waits 1 unit, the fifth waits 5.
    setAttempts(_attempts + 1);
    schedule(std::move(retry));
    return std::nullopt;
}

void ConnectionRetry::scheduleWayBack(std::function<QCoro::Task<>()> retry)
{
    // Up to a tenth later, never sooner: the series and its way back stay far apart.
    const qint64 jitter = QRandomGenerator::global()->bounded(qint64(_wayBackInterval.count() / 10 + 1));
    _wayBackRetry = std::move(retry);
    // With the default 60000 ms the jitter is 0 to 6000 ms, so the retry fires 60 to 66 s from
    // now. Restarting an active QTimer moves its deadline, so a second call replaces the first
    // time and retry.
    _wayBack.start(_wayBackInterval + std::chrono::milliseconds(jitter));
}

void ConnectionRetry::stopWayBack()
{
    _wayBack.stop();
    _wayBackRetry = {};
}

void ConnectionRetry::cancel()
{
    // A bumped generation makes every waitAndRun still asleep return without running its retry.
    ++_generation;
    stopWayBack();
    if (_scheduled) {
        _scheduled = false;
        _changed();
    }
}

void ConnectionRetry::schedule(std::function<QCoro::Task<>()> retry)
{
    runDetached(waitAndRun(_generation, _attempts, std::move(retry)), QStringLiteral("[AppState] Retry"));
}

QCoro::Task<> ConnectionRetry::waitAndRun(quint64 generation, int attempt, std::function<QCoro::Task<>()> retry)
{
    // The QPointer notices that this object was destroyed while the coroutine slept.
    QPointer<ConnectionRetry> self(this);
    _scheduled = true;
    _changed();
    // The attempt number is taken when the retry is scheduled, so a later setAttempts does not
    // change this wait.
    co_await _sleep(_unit * attempt);
    if (!self || generation != _generation)
        co_return; // cancelled: a new series, another attempt, a logout or disposal
    _scheduled = false;
    co_await retry();
}

} // namespace quillane
