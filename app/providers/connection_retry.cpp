#include "connection_retry.h"

#include "utils/detached.h"

#include <QPointer>

namespace quillane {

ConnectionRetry::ConnectionRetry(
    Sleeper sleep, std::chrono::milliseconds unit, std::function<void()> changed, QObject *parent)
    : QObject(parent)
    , _sleep(std::move(sleep))
    , _unit(unit)
    , _changed(std::move(changed))
{
}

void ConnectionRetry::setAttempts(int attempts)
{
    if (_attempts != attempts) {
        _attempts = attempts;
        _changed();
    }
}

void ConnectionRetry::cancel()
{
    ++_generation;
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
    QPointer<ConnectionRetry> self(this);
    _scheduled = true;
    _changed();
    co_await _sleep(_unit * attempt);
    if (!self || generation != _generation)
        co_return; // cancelled: a new series, another attempt, a logout or disposal
    _scheduled = false;
    co_await retry();
}

} // namespace quillane
