/*
 * Runs four timers for one WebSocket: a single-shot authentication limit armed at construction, a
 * repeating ping timer and a wall-clock watcher both started by authenticated, and a single-shot
 * pong limit armed by a ping when none is waiting. A pong from the socket stops the pong limit; a
 * limit that fires goes to declareDead, which stops every timer and calls the callback.
 */
#include "channel_liveness.h"

#include "utils/logging.h"

#include <QDateTime>
#include <QWebSocket>

namespace quillane {

QString durationText(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return QString::number(duration.count() / 1000) + QStringLiteral(" s");
    return QString::number(duration.count()) + QStringLiteral(" ms");
}

ChannelLiveness::ChannelLiveness(
    QWebSocket *socket, Timing timing, std::function<void(const QString &reason)> dead, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _timing(std::move(timing))
    , _dead(std::move(dead))
{
    _authLimit.setSingleShot(true);
    connect(&_authLimit, &QTimer::timeout, this, [this]() {
        declareDead(QStringLiteral("The WebSocket was not authenticated within ") + durationText(_timing.authTimeout));
    });
    _authLimit.start(_timing.authTimeout);

    connect(&_pingTimer, &QTimer::timeout, this, &ChannelLiveness::ping);
    _pongLimit.setSingleShot(true);
    connect(&_pongLimit, &QTimer::timeout, this, [this]() {
        declareDead(QStringLiteral("No answer to the WebSocket ping within ") + durationText(_timing.pongTimeout));
    });
    // Any pong clears the wait, whichever ping it answers.
    connect(_socket, &QWebSocket::pong, this, [this]() { _pongLimit.stop(); });
    connect(&_clock, &QTimer::timeout, this, &ChannelLiveness::onClockTick);
}

qint64 ChannelLiveness::wallNow() const
{
    return _timing.wallClock ? _timing.wallClock() : QDateTime::currentMSecsSinceEpoch();
}

void ChannelLiveness::authenticated()
{
    if (_authenticated || _isDead)
        return;
    _authenticated = true;
    _authLimit.stop();
    _pingTimer.start(_timing.pingInterval);
    // The wall-clock reference starts here, so the first tick is measured from authentication.
    _lastTickAt = wallNow();
    _clock.start(_timing.clockTick);
}

void ChannelLiveness::check()
{
    if (_authenticated && !_isDead && !_pongLimit.isActive())
        ping();
}

void ChannelLiveness::ping()
{
    if (_isDead)
        return;
    _socket->ping();
    // A ping sent while one is waiting keeps the first deadline instead of extending it.
    if (!_pongLimit.isActive())
        _pongLimit.start(_timing.pongTimeout);
}

void ChannelLiveness::onClockTick()
{
    const qint64 now = wallNow();
    // Example: with ticks every 5000 ms, a tick seen 25000 ms after the last is 20000 ms late, not
    // below the 15000 ms limit, so the channel is checked.
    const qint64 late = now - _lastTickAt - _timing.clockTick.count();
    _lastTickAt = now;
    if (late < _timing.lateTick.count())
        return;
    qCInfo(lcHa).noquote() << QStringLiteral("A timer fired %1 late (the computer slept?): checking the WebSocket")
                                  .arg(durationText(std::chrono::seconds((late + 500) / 1000)));
    check();
}

void ChannelLiveness::declareDead(const QString &reason)
{
    if (_isDead)
        return;
    // Set before the callback, so a later timeout, or a check made from the callback, does
    // nothing.
    _isDead = true;
    _authLimit.stop();
    _pingTimer.stop();
    _pongLimit.stop();
    _clock.stop();
    _dead(reason);
}

} // namespace quillane
