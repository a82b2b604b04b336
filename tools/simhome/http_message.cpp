/*
 * Parses HTTP/1.1 request heads and builds response heads. parseHead fills a ParsedHead from raw
 * bytes. HttpRequest then answers questions about the parsed request: path, query, headers, JSON
 * body, keep-alive and WebSocket handshake. HttpResponse builds bodies and the head text that
 * HttpConnection writes.
 */
#include "http_message.h"

#include "ha_format.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace simhome {

QString HttpRequest::path() const
{
    const qsizetype question = target.indexOf('?');
    // Only the path is percent-decoded. For example, "/api/a%20b?x=1" gives "/api/a b".
    return QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
}

QUrlQuery HttpRequest::query() const
{
    const qsizetype question = target.indexOf('?');
    return question < 0 ? QUrlQuery() : QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    // The first match wins and names compare case-insensitively. An absent header gives an empty
    // array, which hasHeader tells apart from an empty value.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QJsonValue HttpRequest::json() const
{
    // QJsonDocument only takes arrays and objects at the top; wrap the body
    // so any JSON value is read.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    // The size check rejects a body like "1,2", which wraps into two values, and an empty body,
    // which wraps to an empty array; both give Undefined.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return document.array().at(0);
}

bool HttpRequest::keepAlive() const
{
    const QByteArray connection = header("Connection").toLower();
    // HTTP/1.0 closes unless keep-alive is asked for, while later versions stay open unless close
    // is asked for.
    if (version == "HTTP/1.0")
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

bool HttpRequest::isWebSocketUpgrade() const
{
    // Substring checks also accept lists such as "keep-alive, Upgrade".
    return method == "GET" && header("Upgrade").toLower().contains("websocket")
        && header("Connection").toLower().contains("upgrade");
}

HttpResponse HttpResponse::json(const QByteArray &body, int status)
{
    return HttpResponse { status, QByteArrayLiteral("application/json"), body, {} };
}

HttpResponse HttpResponse::error(int status)
{
    // The body reads like "404: Not Found".
    return HttpResponse { status, QByteArrayLiteral("text/plain; charset=utf-8"),
        QByteArray::number(status) + ": " + reasonPhrase(status), {} };
}

HttpResponse HttpResponse::message(const QString &text, int status)
{
    return json("{\"message\":" + jsonString(text) + "}", status);
}

QByteArray HttpResponse::head(qint64 contentLength, bool close) const
{
    QByteArray out;
    out.reserve(256);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    // A negative length writes no Content-Length. Only the chunked marker adds Transfer-Encoding,
    // so any other negative value leaves the body to end with the close.
    if (contentLength >= 0)
        out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    else if (contentLength == chunked)
        out += "Transfer-Encoding: chunked\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    // The C locale keeps day and month names in English whatever the system locale is.
    out += "Date: " + QLocale::c().toString(QDateTime::currentDateTimeUtc(), u"ddd, dd MMM yyyy hh:mm:ss"_s).toLatin1()
        + " GMT\r\n";
    out += "Server: Python/3.12 aiohttp/3.9.5\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Request Entity Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Any status not listed gets "Unknown".
        return "Unknown";
    }
}

HeadParse parseHead(const QByteArray &data, ParsedHead &out)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    // out is left untouched until the blank line that ends the head has arrived.
    if (end < 0)
        return HeadParse::Incomplete;
    // Resetting means no field of an earlier request carries over.
    out = ParsedHead();
    // The length includes the four terminator bytes. For example, "GET / HTTP/1.1" followed by two
    // CRLFs has its terminator at 14, so headLength is 18 and reading that many bytes leaves only
    // the body.
    out.headLength = end + 4;
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return HeadParse::Invalid;
    out.request.method = requestLine[0];
    out.request.target = requestLine[1];
    out.request.version = requestLine[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Lines are split on LF alone, so a trailing CR is stripped here.
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or one starting with a colon, makes the whole head invalid.
        if (colon <= 0)
            return HeadParse::Invalid;
        out.request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    if (out.request.hasHeader("Content-Length")) {
        bool ok = false;
        out.contentLength = out.request.header("Content-Length").toLongLong(&ok);
        // A non-numeric or negative Content-Length makes the head invalid rather than being read
        // as zero.
        if (!ok || out.contentLength < 0)
            return HeadParse::Invalid;
    }
    if (out.request.header("Transfer-Encoding").toLower().contains("chunked"))
        return HeadParse::Invalid; // request bodies come with a length here
    return HeadParse::Complete;
}

} // namespace simhome
