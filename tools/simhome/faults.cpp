/*
 * Looks up the HTTP fault set for a request path and carries it out on the connection. Lookup
 * tries the exact path first and only then the keys ending in "*"; answerWithFault then leaves the
 * connection hanging, sends a prepared error, redirect or broken body, cuts the ordinary answer
 * short, or hands the connection to a streaming body object.
 */
#include "faults.h"

#include "http_connection.h"
#include "streamed_bodies.h"

namespace simhome {

std::optional<HttpFaultSetting> Faults::httpFault(const QString &path) const
{
    if (const auto it = http.constFind(path); it != http.cend())
        return it.value();
    for (auto it = http.cbegin(); it != http.cend(); ++it)
        if (it.key().endsWith(u'*') && path.startsWith(it.key().chopped(1)))
            return it.value();
    return std::nullopt;
}

bool answerWithFault(
    HttpConnection &connection, const HttpFaultSetting &fault, const std::function<HttpResponse()> &answer)
{
    switch (fault.kind) {
    case HttpFault::None:
        return false;
    case HttpFault::Hang:
    case HttpFault::Hold: // held only where the answers can be released (SimHome)
        connection.hang();
        return true;
    case HttpFault::Status: {
        HttpResponse response = HttpResponse::error(fault.status);
        if (!fault.body.isEmpty())
            response.body = fault.body;
        connection.send(response);
        return true;
    }
    case HttpFault::Redirect: {
        HttpResponse response = HttpResponse::error(fault.status);
        response.headers.append(qMakePair(QByteArrayLiteral("Location"), fault.location.toEncoded()));
        if (fault.body.isEmpty()) {
            connection.send(response);
        } else {
            response.body = fault.body;
            new TrickledBody(connection, response, fault.intervalMs);
        }
        return true;
    }
    case HttpFault::Malformed:
        // The body is neither valid JSON nor an error page alone, to exercise parse failures.
        connection.send(HttpResponse::json("<html><body>502 Bad Gateway</body></html>{\"entity_id\":"));
        return true;
    case HttpFault::Truncate:
        // answer() is called only for Truncate and Trickle, so the ordinary answer is built only
        // when part of it is sent.
        connection.sendTruncated(answer());
        return true;
    case HttpFault::Endless:
        new EndlessBody(connection);
        return true;
    case HttpFault::Trickle: {
        HttpResponse response = answer();
        if (!fault.body.isEmpty())
            response.body = fault.body;
        new TrickledBody(connection, response, fault.intervalMs);
        return true;
    }
    }
    // Reached only for a value outside the listed kinds.
    return false;
}

} // namespace simhome
