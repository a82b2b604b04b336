#pragma once

#include "http_message.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace simhome {

class HttpConnection;

// A states list that never ends: status 200, JSON content type, a body
// without length made of "[" and states, each followed by a comma, written as
// fast as the client takes it (at most 1 MiB waits on its way). It stops by
// itself, cut off without an ordinary end, after `bound` bytes; it ends with
// its connection.
class EndlessBody : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 bound = qint64(8) * 1024 * 1024 * 1024;

    explicit EndlessBody(HttpConnection &connection);

private:
    void more();

    HttpConnection &_connection;
    QByteArray _piece;
    qint64 _written = 0;
};

// An answer whose body comes one byte at a time, one every interval, without
// length; after the last byte the body ends the ordinary way.
class TrickledBody : public QObject {
    Q_OBJECT
public:
    TrickledBody(HttpConnection &connection, HttpResponse answer, int intervalMs);

private:
    void next();

    HttpConnection &_connection;
    QByteArray _body;
    qsizetype _sent = 0;
    QTimer _timer;
};

} // namespace simhome
