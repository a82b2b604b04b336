#pragma once

#include <QByteArray>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>

// A loopback HTTP server on a thread of its own, for clients that must stop
// a misbehaving peer: every request gets the given head and then a body that
// never ends, written as fast as the socket takes it or, with a trickle
// interval, one byte per interval. Each connection ends by itself after
// `bound` body bytes (a whole answer, when the head announces that length);
// the server stops when the sender is destroyed.
class EndlessSender {
public:
    struct Options {
        QByteArray head; // status line and headers, up to and with the empty line
        std::chrono::milliseconds trickle { 0 }; // 0: as fast as the socket takes it
        qint64 bound = qint64(1) << 30;
        // Each piece written as a chunk of its own ("<size>\r\n<piece>\r\n", 64 KiB
        // each when fast), as a server writes a chunked body; the head says so.
        bool chunked = false;
    };

    // A head of status 200 with this content type and no length (the body
    // ends with the connection).
    static QByteArray headWithoutLength(const QByteArray &contentType = "application/json");
    // A head of status 200 with this content type and a chunked body.
    static QByteArray chunkedHead(const QByteArray &contentType = "application/json");

    explicit EndlessSender(Options options);
    ~EndlessSender();
    EndlessSender(const EndlessSender &) = delete;
    EndlessSender &operator=(const EndlessSender &) = delete;

    QUrl url(const QString &path = QStringLiteral("/")) const;
    // Connections accepted so far, and of them those the client ended.
    int connections() const { return _connections; }
    int closedByClient() const { return _closedByClient; }
    // Body bytes written on the last connection.
    qint64 written() const { return _written; }

private:
    void serve();

    Options _options;
    std::atomic<quint16> _port { 0 };
    std::atomic<bool> _stop { false };
    std::atomic<int> _connections { 0 };
    std::atomic<int> _closedByClient { 0 };
    std::atomic<qint64> _written { 0 };
    std::unique_ptr<QThread> _thread;
};
