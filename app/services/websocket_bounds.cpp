#include "websocket_bounds.h"

#include "utils/logging.h"
#include "utils/reply_finished.h"

#include <QAbstractSocket>
#include <QWebSocket>

namespace quillane {

WebSocketBounds::WebSocketBounds(QWebSocket *socket, Limits limits)
    : QObject(socket)
    , _socket(socket)
    , _limits(limits)
{
    // A pong is written while Qt reads a ping, and nothing tells of it: the
    // outgoing bytes are checked whenever bytes come in. Qt's WebSocket
    // writes through a socket of its own, a child it makes in open().
    _transport = socket->findChild<QAbstractSocket *>();
    if (_transport) {
        connect(_transport, &QIODevice::readyRead, this, &WebSocketBounds::checkUnsent);
    } else {
        _poll.setInterval(100);
        connect(&_poll, &QTimer::timeout, this, &WebSocketBounds::checkUnsent);
        _poll.start();
    }
    connect(socket, &QWebSocket::textFrameReceived, this,
        [this](const QString &, bool isLastFrame) { onFrame(isLastFrame); });
    connect(socket, &QWebSocket::binaryFrameReceived, this,
        [this](const QByteArray &, bool isLastFrame) { onFrame(isLastFrame); });
    _messageTimer.setSingleShot(true);
    _messageTimer.setInterval(_limits.messageTime);
    connect(&_messageTimer, &QTimer::timeout, this, [this] {
        drop(QStringLiteral("WebSocket message not ended within ")
            + QString::number(double(_limits.messageTime.count()) / 1000.0) + QStringLiteral(" s"));
    });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        _poll.stop();
        _messageTimer.stop();
    });
}

void WebSocketBounds::onFrame(bool isLastFrame)
{
    if (isLastFrame) {
        _messageFrames = 0;
        _messageTimer.stop();
        return;
    }
    if (_messageFrames++ == 0)
        _messageTimer.start();
    if (_messageFrames > _limits.messageFrames)
        drop(QStringLiteral("WebSocket message not ended after ") + QString::number(_limits.messageFrames)
            + QStringLiteral(" frames"));
}

void WebSocketBounds::checkUnsent()
{
    if (_socket->bytesToWrite() > _limits.unsentBytes)
        drop(QStringLiteral("More than ") + sizeText(_limits.unsentBytes)
            + QStringLiteral(" wait to be sent on the WebSocket (Home Assistant reads nothing)"));
}

void WebSocketBounds::drop(const QString &why)
{
    if (_dropped)
        return;
    _dropped = true;
    _poll.stop();
    _messageTimer.stop();
    qCWarning(lcHa).noquote() << why + QStringLiteral(": connection closed");
    // No close frame: a peer that reads nothing would keep it, and the
    // connection, for ever. After the current event, as Qt may be reading
    // from the socket right now.
    QMetaObject::invokeMethod(_socket, &QWebSocket::abort, Qt::QueuedConnection);
}

} // namespace quillane
