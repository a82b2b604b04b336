#pragma once

#include "access.h"
#include "faults.h"
#include "recorder.h"
#include "ws_commands.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWebSocket>

namespace simhome {

// One client of the WebSocket API: the authentication phase, then commands
// with increasing ids, subscriptions and event pushes, with the result
// faults applied.
class WsSession : public QObject {
    Q_OBJECT
public:
    struct Environment {
        const Access &access;
        const Faults &faults;
        WsCommands &commands;
    };

    WsSession(QWebSocket *socket, int number, Environment environment, QObject *parent = nullptr);
    ~WsSession() override;

    int number() const { return _number; }
    bool isAuthenticated() const { return _authenticated; }
    qint64 framesSent() const { return _sent; }

    // Sends the event to each subscription of this session that takes it.
    void pushEvent(const QString &eventType, const QByteArray &eventJson);
    // Sends a text frame as it is.
    void sendRaw(const QString &text);
    // Sends the results held back by ResultFault::Hold, newest first.
    void releaseHeld();
    // Drops the connection without a close frame.
    void abort();
    // From now on reads nothing and sends nothing (no pong either), while the
    // connection stays open: a home that has stopped.
    void freeze();
    // The TCP connection under the WebSocket, which freeze() stops reading.
    void setTransport(QAbstractSocket *transport) { _transport = transport; }
    bool isFrozen() const { return _frozen; }

Q_SIGNALS:
    void frameReceived(const simhome::ReceivedFrame &frame);
    void authenticated(int number);
    void closed(simhome::WsSession *session);

private:
    void received(const QString &text);
    void receivedBinary(const QByteArray &data);
    void authenticate(const QJsonValue &message);
    void command(const QJsonValue &message);
    void sendFrame(const QByteArray &utf8);
    void sendResult(const QString &type, qint64 id, const QByteArray &frame);
    void refuseAuth(const QString &message);

    QPointer<QWebSocket> _socket;
    QPointer<QAbstractSocket> _transport;
    int _number;
    Environment _environment;
    bool _authenticated = false;
    bool _ended = false;
    bool _frozen = false;
    qint64 _lastId = 0;
    qint64 _sent = 0;
    quint64 _frameSize = 0; // Qt's own size of outgoing frames
    QHash<qint64, QString> _subscriptions; // subscription id -> event type ("*": all)
    QList<QByteArray> _held;
};

} // namespace simhome
