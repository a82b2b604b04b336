#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class QAbstractSocket;
class QWebSocket;

namespace quillane {

// Bounds one WebSocket channel where Qt sets none: the bytes that wait to be
// written (Qt answers every ping with a pong, however fast the pings come and
// whether or not the peer reads anything), and a message that never ends (a
// first frame without FIN, then continuation frames without end, which never
// reach the message's size bound). Past a bound it logs why and drops the
// connection; the socket then ends as after any other loss.
class WebSocketBounds : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // The most that may wait to be written.
        qint64 unsentBytes = 4 * 1024 * 1024;
        // The most frames, and the longest time, one message may take (a
        // command's answer that took longer would come too late anyway).
        int messageFrames = 16384;
        std::chrono::milliseconds messageTime { 30000 };
    };

    // Watches the socket from now on; call it after QWebSocket::open. A child
    // of the socket, it ends with it.
    WebSocketBounds(QWebSocket *socket, Limits limits);

private:
    void onFrame(bool isLastFrame);
    void checkUnsent();
    void drop(const QString &why);

    QWebSocket *_socket;
    Limits _limits;
    QPointer<QAbstractSocket> _transport; // the socket Qt's WebSocket writes to
    QTimer _poll; // only when that socket cannot be watched
    QTimer _messageTimer;
    int _messageFrames = 0;
    bool _dropped = false;
};

} // namespace quillane
