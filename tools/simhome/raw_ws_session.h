#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace simhome {

struct HttpRequest;

// A WebSocket connection whose frames the simulated home writes byte by byte
// itself, for misbehaviour that QWebSocket cannot show. It answers the
// handshake, sends "auth_required" and then reads nothing more: a client's
// authentication, pongs and close frames pile up unread. What it sends after
// that is its flood:
//   pings: empty pings as fast as the client takes them (each of which the
//     client answers with a pong that this end never reads);
//   continuationFrames: a first text frame without FIN, then empty
//     continuation frames without end, one every `intervalMs` (0: as fast as
//     the client takes them), so that the message never ends and never grows.
class RawWsSession : public QObject {
    Q_OBJECT
public:
    enum class Flood { pings, continuationFrames };

    // Takes the socket with the handshake still unread in it.
    RawWsSession(QTcpSocket *socket, const HttpRequest &handshake, Flood flood, int intervalMs, int number,
        QObject *parent = nullptr);
    ~RawWsSession() override;

    int number() const { return _number; }
    qint64 framesSent() const { return _frames; }
    // Drops the connection without a close frame.
    void abort();

Q_SIGNALS:
    void closed(simhome::RawWsSession *session);

private:
    void sendMore();

    QPointer<QTcpSocket> _socket;
    Flood _flood;
    int _number;
    QTimer _interval;
    qint64 _frames = 0;
    bool _ended = false;
};

} // namespace simhome
