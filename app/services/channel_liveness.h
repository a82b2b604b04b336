#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QWebSocket;

namespace quillane {

// Watches that one WebSocket channel works. The handshake and the
// authentication must be over within authTimeout of the open; once the
// channel is authenticated, a ping goes out every pingInterval and must be
// answered within pongTimeout. A channel that fails either is declared dead
// through the callback (once), with the reason as a sentence; closing it is
// the owner's business.
//
// The computer may sleep: a clock tick that arrives much later on the wall
// clock than asked (lateTick) sends a ping at once, as check() does.
class ChannelLiveness : public QObject {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds authTimeout { 30000 };
        std::chrono::milliseconds pingInterval { 30000 };
        std::chrono::milliseconds pongTimeout { 15000 };
        // How often the wall clock is looked at, and how late a tick must be
        // for the computer to have slept meanwhile.
        std::chrono::milliseconds clockTick { 5000 };
        std::chrono::milliseconds lateTick { 15000 };
        // Milliseconds since the epoch; default: the system's wall clock.
        std::function<qint64()> wallClock;
    };

    ChannelLiveness(
        QWebSocket *socket, Timing timing, std::function<void(const QString &reason)> dead, QObject *parent = nullptr);

    // The channel is authenticated: the time limit ends and the pings begin.
    void authenticated();
    // Asks the home at once whether the channel still works (a ping, unless
    // one is already waiting for its pong). Nothing before authentication.
    void check();

    bool isAuthenticated() const { return _authenticated; }
    bool awaitsPong() const { return _pongLimit.isActive(); }

private:
    void ping();
    void onClockTick();
    void declareDead(const QString &reason);
    qint64 wallNow() const;

    QWebSocket *_socket;
    Timing _timing;
    std::function<void(const QString &)> _dead;
    QTimer _authLimit;
    QTimer _pingTimer;
    QTimer _pongLimit;
    QTimer _clock;
    qint64 _lastTickAt = 0;
    bool _authenticated = false;
    bool _isDead = false;
};

// "30 s", or "250 ms" for a time that is no whole number of seconds.
QString durationText(std::chrono::milliseconds duration);

} // namespace quillane
