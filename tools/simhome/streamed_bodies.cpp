/*
 * Streams response bodies over an HttpConnection in two test shapes. EndlessBody keeps writing
 * copies of one state object after an opening bracket, refilling whenever the connection reports
 * written data, and aborts once the bound is reached. TrickledBody sends its stored body one byte
 * per timer tick, then ends the stream normally. Both are children of the connection and hold a
 * reference to it.
 */
#include "streamed_bodies.h"

#include "http_connection.h"

namespace simhome {

namespace {

constexpr qint64 maxUnsent = 1024 * 1024;
constexpr qsizetype pieceBytes = 64 * 1024;

QByteArray endlessState()
{
    return QByteArrayLiteral("{\"entity_id\":\"sensor.endless\",\"state\":\"1\",\"attributes\":{},"
                             "\"last_changed\":\"2024-05-01T10:00:00.000000+00:00\","
                             "\"last_updated\":\"2024-05-01T10:00:00.000000+00:00\","
                             "\"context\":{\"id\":\"01HX0000000000000000000000\",\"parent_id\":null,"
                             "\"user_id\":null}},");
}

} // namespace

EndlessBody::EndlessBody(HttpConnection &connection)
    : QObject(&connection)
    , _connection(connection)
{
    const QByteArray state = endlessState();
    // Repeats the state until the piece reaches at least 64 KiB, so each chunk is a whole number
    // of states.
    while (_piece.size() < pieceBytes)
        _piece += state;
    connection.startStream(HttpResponse::json(QByteArray()));
    connection.writeChunk("[");
    connect(&connection, &HttpConnection::written, this, &EndlessBody::more);
    // The first call fills the buffer up to the limit. Later calls come from the written signal.
    more();
}

void EndlessBody::more()
{
    // Stops writing once 1 MiB is unsent, which keeps memory bounded when the client reads slowly.
    while (_written < bound && _connection.unsentBytes() < maxUnsent) {
        _connection.writeChunk(_piece);
        _written += _piece.size();
    }
    if (_written >= bound) {
        // Disconnecting first keeps later written signals from calling more() again after the
        // abort.
        disconnect(&_connection, nullptr, this, nullptr);
        _connection.abort();
    }
}

TrickledBody::TrickledBody(HttpConnection &connection, HttpResponse answer, int intervalMs)
    : QObject(&connection)
    , _connection(connection)
    , _body(std::move(answer.body))
{
    connection.startStream(answer);
    connect(&_timer, &QTimer::timeout, this, &TrickledBody::next);
    _timer.start(intervalMs);
}

void TrickledBody::next()
{
    // An empty body ends the stream on the first tick.
    if (_sent >= _body.size()) {
        _timer.stop();
        _connection.endStream();
        return;
    }
    _connection.writeChunk(_body.mid(_sent, 1));
    ++_sent;
}

} // namespace simhome
