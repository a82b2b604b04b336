/*
 * Runs a blocking loopback QTcpServer on a thread of its own. The constructor starts the thread
 * and waits until it listens, so url() already has the port. The thread then serves one connection
 * at a time: it reads the request head, writes the configured head, then writes body pieces until
 * the bound, the stop flag or the client's close. The counters are atomics that the test thread
 * reads while serving goes on. The destructor sets the stop flag and joins the thread; each
 * blocking wait in the loop lasts at most stepMs.
 */
#include "endless_sender.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <semaphore>

namespace {

constexpr int stepMs = 50; // how often a wait looks at the stop flag

} // namespace

QByteArray EndlessSender::headWithoutLength(const QByteArray &contentType)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n\r\n";
}

QByteArray EndlessSender::chunkedHead(const QByteArray &contentType)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

EndlessSender::EndlessSender(Options options)
    : _options(std::move(options))
{
    // The thread uses this semaphore only before release(), and the constructor does not return
    // before acquire(), so the reference stays valid.
    std::binary_semaphore listening(0);
    _thread.reset(QThread::create([this, &listening] {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        _port = server.serverPort();
        listening.release();
        while (!_stop) {
            if (!server.waitForNewConnection(stepMs))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            ++_connections;
            // This is reset per connection, so written() reports only the last connection.
            _written = 0;
            // The request head first: a client that is answered before it has
            // sent its request may take the answer for a broken connection.
            QByteArray request;
            while (!_stop && !request.contains("\r\n\r\n") && socket->state() == QAbstractSocket::ConnectedState)
                if (socket->waitForReadyRead(stepMs))
                    request += socket->readAll();
            socket->write(_options.head);
            // With a trickle, each piece is one byte; otherwise each piece is 64 KiB.
            const QByteArray chunk = _options.trickle.count() > 0 ? QByteArray(1, ' ') : QByteArray(64 * 1024, ' ');
            while (!_stop && _written < _options.bound) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    break;
                // The last piece is cut to the bound. With bound 100000 and fast writing, the
                // pieces are 65536 and then 34464 bytes.
                const qint64 size = qMin<qint64>(chunk.size(), _options.bound - _written);
                if (_options.chunked)
                    socket->write(QByteArray::number(size, 16) + "\r\n");
                socket->write(chunk.constData(), size);
                if (_options.chunked)
                    socket->write("\r\n");
                _written += size;
                // Waits until the socket has taken the bytes (the client reads
                // them), or the pause of a trickle is over.
                QDeadlineTimer pause(_options.trickle);
                while (!_stop && socket->state() == QAbstractSocket::ConnectedState
                    && (socket->bytesToWrite() > 0 || !pause.hasExpired())) {
                    if (socket->bytesToWrite() > 0)
                        socket->waitForBytesWritten(stepMs);
                    else
                        socket->waitForReadyRead(int(qMin<qint64>(stepMs, pause.remainingTime())));
                    // Whatever the client sends is read and dropped, so the state check can notice
                    // when it closes.
                    socket->readAll();
                }
            }
            // A connection that dropped while being served counts as ended by the client. After
            // the bound, the server closes the connection itself.
            if (socket->state() != QAbstractSocket::ConnectedState) {
                ++_closedByClient;
            } else {
                socket->disconnectFromHost();
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->waitForDisconnected(1000);
            }
        }
    }));
    _thread->start();
    listening.acquire();
}

EndlessSender::~EndlessSender()
{
    _stop = true;
    _thread->wait();
}

QUrl EndlessSender::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_port.load()).arg(path));
}
