#pragma once

#include "http_message.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace simhome {

struct Faults;

// One TCP connection speaking HTTP/1.1: reads requests one after another
// (keep-alive), hands each on and writes the answers. The request head is
// peeked before it is read, so a WebSocket handshake is left untouched in
// the socket for the WebSocket server to take over.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, int number, QObject *parent = nullptr);
    ~HttpConnection() override;

    int number() const { return _number; }

    // A complete answer; the connection stays open unless the request asked
    // to close it (or `close` says so).
    void send(const HttpResponse &response, bool close = false);
    // Announces the full length, sends half the body, then closes.
    void sendTruncated(const HttpResponse &response);
    // Leaves the request unanswered; nothing more is read.
    void hang();
    // Starts an endless chunked body (no length); then writeChunk.
    void startStream(const HttpResponse &head);
    void writeChunk(const QByteArray &data);
    // Ends a streamed body the ordinary way (the last chunk, or the close
    // that ends a body without length) and closes the connection.
    void endStream();
    bool streaming() const { return _streaming; }
    // Bytes written but not yet taken by the peer.
    qint64 unsentBytes() const;
    // Drops the connection at once.
    void abort();

    // After upgradeReady: gives up the socket to the WebSocket server; the
    // connection is done.
    QTcpSocket *takeSocket();
    // After upgradeReady: the handshake is read and answered as an ordinary
    // request (requestReady follows).
    void declineUpgrade();

Q_SIGNALS:
    void requestReady(simhome::HttpConnection *connection, const simhome::HttpRequest &request);
    // A WebSocket handshake waits unread in the socket.
    void upgradeReady(simhome::HttpConnection *connection, const simhome::HttpRequest &request);
    void closed(simhome::HttpConnection *connection);
    // The peer took some of the bytes written.
    void written();

private:
    void readIncoming();
    void finishResponse(bool close);

    QPointer<QTcpSocket> _socket;
    int _number;
    bool _awaiting = false; // a request is waiting for its answer
    bool _closeAfter = false;
    bool _stopped = false; // hung, streaming, closing or handed over
    bool _streaming = false;
    bool _reading = false;
    bool _chunkedStream = true;
    qsizetype _pendingBody = -1; // body bytes still to come for the head below
    ParsedHead _head;
};

// A listening socket on 127.0.0.1 that makes every accepted connection an
// HttpConnection (numbered 1, 2, ...) and keeps it until it closes. New
// connections are dropped at once while faults.dropConnections is on.
class HttpListener : public QObject {
    Q_OBJECT
public:
    explicit HttpListener(const Faults &faults, QObject *parent = nullptr);
    ~HttpListener() override;

    // Port 0 picks a free port.
    bool listen(quint16 port);
    // New connections are refused by the system while open ones go on.
    void stopListening();
    // Listens again on the same port.
    bool resumeListening();
    bool isListening() const;
    quint16 port() const { return _port; }
    QUrl baseUrl() const; // "http://127.0.0.1:<port>"

    // Drops every open connection at once.
    void abortAll();
    // Deletes every open connection now.
    void deleteAll();
    // A connection that gave its socket away is no longer kept.
    void forget(HttpConnection *connection);

Q_SIGNALS:
    void requestReady(simhome::HttpConnection *connection, const simhome::HttpRequest &request);
    void upgradeReady(simhome::HttpConnection *connection, const simhome::HttpRequest &request);

private:
    const Faults &_faults;
    QTcpServer _tcp;
    QList<QPointer<HttpConnection>> _connections;
    int _nextNumber = 1;
    quint16 _port = 0;
};

} // namespace simhome
