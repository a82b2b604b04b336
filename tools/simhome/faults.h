#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace simhome {

class HttpConnection;
struct HttpResponse;

// What happens to the WebSocket result frames of one command type.
enum class ResultFault {
    None,
    Withhold, // never answered
    Delay, // answered after `delayMs`
    Hold, // kept back until SimHome::releaseHeldResults(), which
          // sends the held results in reverse order
    Malformed, // a text that is not JSON in place of the result
    FailWithError, // "success": false with the given "error" object
    FailWithoutError, // "success": false and no "error" key at all
};

struct ResultFaultSetting {
    ResultFault kind = ResultFault::None;
    int delayMs = 0;
    QString errorCode = QStringLiteral("home_assistant_error");
    QString errorMessage = QStringLiteral("Simulated failure.");
};

// What happens to HTTP requests for one path.
enum class HttpFault {
    None,
    Status, // answered with `status` (and `body`, else aiohttp's "500: Internal Server Error" text)
    Hang, // never answered (the connection stays open until the server stops)
    Truncate, // Content-Length of the full body, half of it sent, then the connection closes
    Malformed, // status 200, JSON content type, a body that is not JSON
    Redirect, // `status` (301, 302, 307, 308) with "Location: <location>"; with `body`, that
              // body in place of its own, without length, one byte every `intervalMs`
    Hold, // the answer as it is on arrival, kept back until SimHome::releaseHeldAnswers(),
          // which sends the held answers newest first (the customer service never answers)
    Endless, // status 200, JSON content type, a body without length that never ends ("[" and
             // states), written as fast as the client takes it (see EndlessBody)
    Trickle, // the ordinary answer (with `body` in place of its own, when set), its head at
             // once and then its body without length, one byte every `intervalMs` (see TrickledBody)
};

struct HttpFaultSetting {
    HttpFault kind = HttpFault::None;
    int status = 500;
    QByteArray body;
    QUrl location;
    int intervalMs = 1000;
};

// The switches tests turn to make the home misbehave. Result faults are per
// WebSocket command type ("call_service", "subscribe_events", "ping", ...;
// a "ping" fault applies to its "pong"). HTTP faults are per path without
// the query ("/api/states"); a path ending in "*" matches every path that
// starts with the part before it. Faults apply to requests and commands that
// arrive after they are set.
struct Faults {
    // --- WebSocket results ---
    void setResultFault(const QString &commandType, const ResultFaultSetting &setting)
    {
        results.insert(commandType, setting);
    }
    void withholdResults(const QString &commandType) { setResultFault(commandType, { ResultFault::Withhold }); }
    void delayResults(const QString &commandType, int ms) { setResultFault(commandType, { ResultFault::Delay, ms }); }
    void holdResults(const QString &commandType) { setResultFault(commandType, { ResultFault::Hold }); }
    void malformResults(const QString &commandType) { setResultFault(commandType, { ResultFault::Malformed }); }
    void failResults(const QString &commandType, const QString &code, const QString &message)
    {
        setResultFault(commandType, { ResultFault::FailWithError, 0, code, message });
    }
    void failResultsWithoutError(const QString &commandType)
    {
        setResultFault(commandType, { ResultFault::FailWithoutError });
    }
    ResultFaultSetting resultFault(const QString &commandType) const { return results.value(commandType); }

    // --- WebSocket connections ---
    // Each connection is closed abruptly (no close frame) right after it
    // has sent this many frames (auth_required counted); 0: never.
    int closeAfterFrames = 0;
    // "auth_required" is sent twice on connect.
    bool authRequiredTwice = false;
    // Every message goes out as one frame, however long (Qt's default cuts
    // long messages into frames of 512 KiB).
    bool messagesInOneFrame = false;

    // --- WebSocket handshake and authentication ---
    // After the handshake nothing is sent, not even "auth_required".
    bool silentAfterHandshake = false;
    // "auth" is read and never answered: no "auth_ok", no "auth_invalid".
    bool withholdAuthOk = false;
    // The upgrade is refused with 400, as a reverse proxy that does not pass
    // WebSockets on answers it.
    void refuseUpgrade()
    {
        setHttpFault(
            QStringLiteral("/api/websocket"), { HttpFault::Status, 400, QByteArrayLiteral("400: Bad Request") });
    }
    // --- WebSocket connections the home writes frame by frame (RawWsSession) ---
    // After the handshake and "auth_required" the home reads nothing and
    // sends empty pings as fast as the client takes them.
    bool pingFloodWithoutReading = false;
    // After "auth_required" the home reads nothing and sends a first text
    // frame without FIN, then empty continuation frames without end, one
    // every `continuationIntervalMs` (0: as fast as the client takes them).
    bool endlessContinuationFrames = false;
    int continuationIntervalMs = 0;

    // --- every connection ---
    // New TCP connections are accepted and dropped at once.
    bool dropConnections = false;

    // --- HTTP ---
    void setHttpFault(const QString &path, const HttpFaultSetting &setting) { http.insert(path, setting); }
    void forceStatus(const QString &path, int status, const QByteArray &body = QByteArray())
    {
        setHttpFault(path, { HttpFault::Status, status, body, {} });
    }
    void hangHttp(const QString &path) { setHttpFault(path, { HttpFault::Hang }); }
    void holdHttp(const QString &path) { setHttpFault(path, { HttpFault::Hold }); }
    void truncateHttp(const QString &path) { setHttpFault(path, { HttpFault::Truncate }); }
    void malformHttp(const QString &path) { setHttpFault(path, { HttpFault::Malformed }); }
    void redirectHttp(const QString &path, int status, const QUrl &location)
    {
        setHttpFault(path, { HttpFault::Redirect, status, {}, location });
    }
    // A redirect whose body takes its time: one byte every intervalMs.
    void trickleRedirectHttp(
        const QString &path, int status, const QUrl &location, int intervalMs, const QByteArray &body)
    {
        HttpFaultSetting setting { HttpFault::Redirect, status, body, location };
        setting.intervalMs = intervalMs;
        setHttpFault(path, setting);
    }
    void endlessHttp(const QString &path) { setHttpFault(path, { HttpFault::Endless }); }
    void trickleHttp(const QString &path, int intervalMs, const QByteArray &body = QByteArray())
    {
        HttpFaultSetting setting { HttpFault::Trickle };
        setting.intervalMs = intervalMs;
        setting.body = body;
        setHttpFault(path, setting);
    }
    void clearHttpFault(const QString &path) { http.remove(path); }
    std::optional<HttpFaultSetting> httpFault(const QString &path) const;

    // Turns every switch off.
    void clear() { *this = Faults(); }

    QHash<QString, ResultFaultSetting> results;
    QHash<QString, HttpFaultSetting> http;
};

// Answers a request the way an HTTP fault says. `answer` gives the request's
// ordinary answer, for the faults that send part of it (Truncate). Returns
// false, having done nothing, for HttpFault::None.
bool answerWithFault(
    HttpConnection &connection, const HttpFaultSetting &fault, const std::function<HttpResponse()> &answer);

} // namespace simhome
