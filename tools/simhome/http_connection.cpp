/*
 * Serves HTTP/1.1 over accepted local sockets. HttpListener wraps each accepted socket in a
 * numbered HttpConnection and deletes it once it closes. The connection parses one request head at
 * a time from peeked bytes and reads the body once all of it has arrived. It then emits
 * requestReady and reads nothing more until send, sendTruncated or the stream calls answer. A
 * WebSocket handshake instead stops reading and waits for takeSocket or declineUpgrade. _stopped,
 * _awaiting and _pendingBody together decide whether readIncoming may go on.
 */
#include "http_connection.h"

#include "faults.h"

#include <QTimer>

namespace simhome {

namespace {
// A head not finished within 64 KiB is refused with 431, and a declared body above 64 MiB with
// 413.
constexpr qsizetype maxHead = 64 * 1024;
constexpr qsizetype maxBody = 64 * 1024 * 1024;
} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, int number, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _number(number)
{
    // From here the connection owns the socket, so deleting the connection deletes the socket
    // unless takeSocket handed it away.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readIncoming);
    connect(socket, &QTcpSocket::disconnected, this, [this] { Q_EMIT closed(this); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { Q_EMIT written(); });
    // Bytes buffered before readyRead was connected would otherwise wait until more data arrives.
    QTimer::singleShot(0, this, &HttpConnection::readIncoming);
}

HttpConnection::~HttpConnection()
{
    if (_socket) {
        // Disconnecting first keeps abort from reaching the closed lambda of an object that is
        // being destroyed.
        _socket->disconnect(this);
        _socket->abort();
    }
}

void HttpConnection::readIncoming()
{
    // _reading blocks reentry when a requestReady handler answers synchronously and finishResponse
    // runs inside this loop.
    if (_reading || !_socket)
        return;
    _reading = true;
    while (_socket && !_stopped && !_awaiting) {
        if (_pendingBody < 0) {
            // Peeking leaves the bytes in the socket. An incomplete head is therefore parsed again
            // from the start on the next call, and a WebSocket handshake stays unread.
            const QByteArray peeked = _socket->peek(maxHead);
            const HeadParse parsed = parseHead(peeked, _head);
            if (parsed == HeadParse::Incomplete) {
                if (peeked.size() >= maxHead)
                    send(HttpResponse::error(431), true);
                break;
            }
            if (parsed == HeadParse::Invalid) {
                // After a bad head the rest of the stream can't be framed, so everything buffered
                // is discarded.
                _socket->read(_socket->bytesAvailable());
                send(HttpResponse::error(400), true);
                break;
            }
            _head.request.connection = _number;
            if (_head.request.isWebSocketUpgrade() && _head.request.path() == QLatin1String("/api/websocket")) {
                _stopped = true;
                Q_EMIT upgradeReady(this, _head.request);
                break;
            }
            _socket->read(_head.headLength);
            if (_head.contentLength > maxBody) {
                send(HttpResponse::error(413), true);
                break;
            }
            // This is kept across calls. If the body is still partly in transit, the next pass
            // skips the head and waits at the check below.
            _pendingBody = _head.contentLength;
        }
        if (_socket->bytesAvailable() < _pendingBody)
            break;
        _head.request.body = _socket->read(_pendingBody);
        _pendingBody = -1;
        // Reading pauses until the answer. A synchronous answer clears _awaiting, so pipelined
        // requests continue in this same loop.
        _awaiting = true;
        _closeAfter = !_head.request.keepAlive();
        // _head is overwritten by the next parse, so a copy is handed on.
        const HttpRequest request = _head.request;
        Q_EMIT requestReady(this, request);
    }
    _reading = false;
}

void HttpConnection::finishResponse(bool close)
{
    _awaiting = false;
    if (close || _closeAfter) {
        _stopped = true;
        _socket->disconnectFromHost();
        return;
    }
    // Bytes that arrived while an asynchronous answer was pending got no read pass, so one is
    // scheduled.
    if (!_reading && _socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::readIncoming);
}

void HttpConnection::send(const HttpResponse &response, bool close)
{
    if (!_socket)
        return;
    const bool closing = close || _closeAfter;
    // A HEAD answer announces the body's length but sends no body.
    const bool headOnly = _head.request.method == "HEAD";
    _socket->write(response.head(response.body.size(), closing) + (headOnly ? QByteArray() : response.body));
    finishResponse(close);
}

void HttpConnection::sendTruncated(const HttpResponse &response)
{
    if (!_socket)
        return;
    // For example, a 10-byte body is announced with Content-Length 10 and only 5 bytes are
    // written.
    _socket->write(response.head(response.body.size(), true) + response.body.left(response.body.size() / 2));
    _socket->flush();
    finishResponse(true);
}

void HttpConnection::hang()
{
    // Nothing is written and reading ends, so the request stays unanswered while the socket stays
    // open.
    _stopped = true;
}

void HttpConnection::startStream(const HttpResponse &head)
{
    if (!_socket)
        return;
    _stopped = true;
    _streaming = true;
    // HTTP/1.0 has no chunks: the body simply runs until the connection ends.
    _chunkedStream = _head.request.version != "HTTP/1.0";
    // An HTTP/1.0 stream also sends Connection: close, since only the close ends its body.
    _socket->write(head.head(_chunkedStream ? HttpResponse::chunked : HttpResponse::untilClose, !_chunkedStream));
}

void HttpConnection::writeChunk(const QByteArray &data)
{
    // A stream's timer may fire after the client went or was cut off.
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState || data.isEmpty())
        return;
    // A chunk is its size in hex, then CRLF, the data and CRLF; for example, 26 bytes are prefixed
    // "1a". Empty data was dropped above, because a zero-size chunk would end the body.
    if (_chunkedStream)
        _socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    else
        _socket->write(data);
}

void HttpConnection::endStream()
{
    if (!_socket || !_streaming)
        return;
    _streaming = false;
    // The zero-size chunk ends a chunked body.
    if (_chunkedStream)
        _socket->write("0\r\n\r\n");
    _socket->disconnectFromHost(); // after the bytes still to write
}

qint64 HttpConnection::unsentBytes() const
{
    return _socket ? _socket->bytesToWrite() : 0;
}

void HttpConnection::abort()
{
    _stopped = true;
    if (_socket)
        _socket->abort();
}

void HttpConnection::declineUpgrade()
{
    if (!_socket)
        return;
    // The handshake head was only peeked, so it is consumed now. The loop then resumes by reading
    // its body and emitting requestReady.
    _socket->read(_head.headLength);
    _pendingBody = _head.contentLength;
    _stopped = false;
    QTimer::singleShot(0, this, &HttpConnection::readIncoming);
}

QTcpSocket *HttpConnection::takeSocket()
{
    QTcpSocket *socket = _socket;
    _socket = nullptr;
    _stopped = true;
    if (socket) {
        // After the disconnect and unparenting, the connection neither emits closed for this
        // socket nor deletes it. The cleared _socket keeps the destructor from aborting it.
        socket->disconnect(this);
        socket->setParent(nullptr);
    }
    return socket;
}

HttpListener::HttpListener(const Faults &faults, QObject *parent)
    : QObject(parent)
    , _faults(faults)
{
    _tcp.setMaxPendingConnections(1000);
    connect(&_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _tcp.nextPendingConnection()) {
            // While the fault is on, accepted sockets are aborted at once and take no number.
            if (_faults.dropConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // as aiohttp does
            auto *connection = new HttpConnection(socket, _nextNumber++, this);
            _connections.append(connection);
            connect(connection, &HttpConnection::closed, this, [this](HttpConnection *c) {
                _connections.removeAll(c);
                // deleteLater is used because closed is emitted from inside the connection's own
                // socket handler.
                c->deleteLater();
            });
            connect(connection, &HttpConnection::requestReady, this, &HttpListener::requestReady);
            connect(connection, &HttpConnection::upgradeReady, this, &HttpListener::upgradeReady);
        }
    });
}

HttpListener::~HttpListener()
{
    _tcp.close();
    deleteAll();
}

bool HttpListener::listen(quint16 port)
{
    // Only loopback is bound. The actual port is stored, so a request for port 0 resolves to the
    // real port and resumeListening reuses it.
    if (!_tcp.listen(QHostAddress::LocalHost, port))
        return false;
    _port = _tcp.serverPort();
    return true;
}

void HttpListener::stopListening()
{
    _tcp.close();
}

bool HttpListener::resumeListening()
{
    return _tcp.isListening() || listen(_port);
}

bool HttpListener::isListening() const
{
    return _tcp.isListening();
}

QUrl HttpListener::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(_port));
}

void HttpListener::abortAll()
{
    // Iterating a copy keeps the loop stable if handlers change _connections during the aborts;
    // the QPointer check skips connections already deleted.
    const QList<QPointer<HttpConnection>> connections = _connections;
    for (const QPointer<HttpConnection> &connection : connections)
        if (connection)
            connection->abort();
}

void HttpListener::deleteAll()
{
    // The list is emptied first, and deleting the data of a null QPointer does nothing.
    for (const QPointer<HttpConnection> &connection : std::exchange(_connections, {}))
        delete connection.data();
}

void HttpListener::forget(HttpConnection *connection)
{
    // A connection that gave its socket away no longer emits closed, so it is removed here
    // instead.
    _connections.removeAll(connection);
}

} // namespace simhome
