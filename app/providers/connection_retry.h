#pragma once

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>

namespace quillane {

// The retry series of the connection attempts: the count of failed attempts,
// the one retry waiting to run, and a generation that each new attempt and
// each cancellation moves on, so that an attempt or retry of an older
// generation knows it has been superseded.
class ConnectionRetry : public QObject {
    Q_OBJECT
public:
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // changed: the attempts or the scheduled flag changed (not called when a
    // waiting retry starts to run).
    ConnectionRetry(
        Sleeper sleep, std::chrono::milliseconds unit, std::function<void()> changed, QObject *parent = nullptr);

    quint64 generation() const { return _generation; }
    bool isCurrent(quint64 generation) const { return generation == _generation; }
    bool isScheduled() const { return _scheduled; }
    // Failed attempts in the current series.
    int attempts() const { return _attempts; }
    void setAttempts(int attempts);

    // Drops the waiting retry and supersedes every attempt begun before.
    void cancel();
    // After attempts() times the unit, runs retry, unless cancelled meanwhile.
    void schedule(std::function<QCoro::Task<>()> retry);

private:
    QCoro::Task<> waitAndRun(quint64 generation, int attempt, std::function<QCoro::Task<>()> retry);

    Sleeper _sleep;
    std::chrono::milliseconds _unit;
    std::function<void()> _changed;
    quint64 _generation = 0;
    bool _scheduled = false;
    int _attempts = 0;
};

} // namespace quillane
