#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace simhome {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request as it arrived.
struct HttpRequest {
    int connection = 0; // the TCP connection's number (1, 2, ...)
    QByteArray method; // "GET", "POST", ...
    QByteArray target; // path with query, as sent: "/api/states?x=1"
    QByteArray version; // "HTTP/1.1"
    HttpHeaders headers; // in the order sent, names as sent
    QByteArray body;

    // The path without the query, percent-decoded.
    QString path() const;
    QUrlQuery query() const;
    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // The body parsed as JSON; undefined when it is not JSON.
    QJsonValue json() const;
    bool keepAlive() const;
    bool isWebSocketUpgrade() const;
};

// One HTTP response to write.
struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    HttpHeaders headers; // extra headers

    static HttpResponse json(const QByteArray &body, int status = 200);
    // aiohttp's plain error answer: "401: Unauthorized".
    static HttpResponse error(int status);
    // Home Assistant's JSON message answer: {"message": "..."}.
    static HttpResponse message(const QString &text, int status);

    // Status line and headers for a body of `contentLength` bytes; the
    // framings below announce a body of unknown length.
    static constexpr qint64 chunked = -1; // Transfer-Encoding: chunked
    static constexpr qint64 untilClose = -2; // the body ends with the connection
    QByteArray head(qint64 contentLength, bool close) const;
};

QByteArray reasonPhrase(int status);

// Reads a request head (request line and headers up to the empty line).
enum class HeadParse { Incomplete, Complete, Invalid };
struct ParsedHead {
    HttpRequest request;
    qsizetype headLength = 0; // bytes up to and with the empty line
    qsizetype contentLength = 0; // from Content-Length
};
HeadParse parseHead(const QByteArray &data, ParsedHead &out);

} // namespace simhome
