#include "raw_ws_session.h"

#include "http_message.h"

#include <QCryptographicHash>

namespace simhome {
namespace {

// What this end keeps written and not yet taken: the flood goes no faster than the client reads.
constexpr qint64 writeAhead = 64 * 1024;
// Frames written at a time.
constexpr int framesPerWrite = 4096;

const QByteArray emptyPing = QByteArray::fromHex("8900"); // FIN, ping, no payload
const QByteArray emptyContinuation = QByteArray::fromHex("0000"); // no FIN, continuation, no payload

QByteArray textFrame(const QByteArray &utf8, bool final)
{
    // Payloads below 126 bytes only: this end sends nothing longer.
    Q_ASSERT(utf8.size() < 126);
    QByteArray frame;
    frame += char(final ? 0x81 : 0x01);
    frame += char(utf8.size());
    frame += utf8;
    return frame;
}

QByteArray handshakeAnswer(const QByteArray &key)
{
    const QByteArray accept
        = QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
              .toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
        + accept + "\r\n\r\n";
}

} // namespace

RawWsSession::RawWsSession(
    QTcpSocket *socket, const HttpRequest &handshake, Flood flood, int intervalMs, int number, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _flood(flood)
    , _number(number)
{
    socket->setParent(this);
    socket->readAll(); // the handshake; nothing after it is read
    // Unread bytes stay with the system, which stops taking them once its buffer is full.
    socket->setReadBufferSize(1);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        _ended = true;
        _interval.stop();
        Q_EMIT closed(this);
    });
    socket->write(handshakeAnswer(handshake.header("Sec-WebSocket-Key").trimmed()));
    socket->write(textFrame(R"({"type":"auth_required","ha_version":"2024.5.0"})", true));
    if (flood == Flood::continuationFrames) {
        socket->write(textFrame("{", false));
        ++_frames;
    }
    if (intervalMs > 0) {
        _interval.setInterval(intervalMs);
        connect(&_interval, &QTimer::timeout, this, [this] {
            if (_ended || !_socket)
                return;
            _socket->write(_flood == Flood::pings ? emptyPing : emptyContinuation);
            ++_frames;
        });
        _interval.start();
        return;
    }
    connect(socket, &QTcpSocket::bytesWritten, this, &RawWsSession::sendMore);
    sendMore();
}

RawWsSession::~RawWsSession()
{
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

void RawWsSession::abort()
{
    if (_ended || !_socket)
        return;
    _ended = true;
    _interval.stop();
    _socket->abort();
}

void RawWsSession::sendMore()
{
    if (_ended || !_socket)
        return;
    static const QByteArray pings = emptyPing.repeated(framesPerWrite);
    static const QByteArray continuations = emptyContinuation.repeated(framesPerWrite);
    const QByteArray &chunk = _flood == Flood::pings ? pings : continuations;
    while (_socket->bytesToWrite() < writeAhead) {
        _socket->write(chunk);
        _frames += framesPerWrite;
    }
}

} // namespace simhome
