/*
 * Simulates the customer service over HTTP with three POST endpoints: the system list, a user's
 * system configuration and a dashboard update. Each request must carry a bearer ID token whose
 * payload names this project, has not expired and carries an e-mail equal to the qn_customer_email
 * header. Data is kept per e-mail key: system lists, configurations by system id, and stored
 * dashboard bodies that are handed back inside the configuration. serve applies the test hooks in
 * a fixed order before answer computes the reply: holding whole requests, recording, faults, then
 * holding finished answers. Raw answers per path and a count of tokens to refuse let tests force
 * further outcomes.
 */
#include "customer_service.h"

#include "ha_format.h"
#include "http_connection.h"
#include "recorder.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace simhome {

namespace {

// The body keeps the service's shape even for errors: success false plus a message.
QByteArray failureBody(const QString &message)
{
    return "{\"success\":false,\"message\":" + jsonString(message) + "}";
}

HttpResponse failure(int status, const QString &message)
{
    return HttpResponse::json(failureBody(message), status);
}

QByteArray successBody(const QJsonArray &results)
{
    return "{\"success\":true,\"results\":" + jsonText(results) + "}";
}

// Addresses differing only in surrounding spaces or letter case share one key, and so one set of
// systems and configurations.
QString emailKey(const QString &email)
{
    return email.trimmed().toCaseFolded();
}

// The payload of an ID token as the Auth Emulator issues it; empty when the
// token is not a JWT of three base64url parts with JSON objects inside.
QJsonObject jwtPayload(const QByteArray &token)
{
    // The third part is only required to exist; the header must decode to an object but is not
    // otherwise read.
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return {};
    QJsonObject decoded[2];
    for (int i = 0; i < 2; ++i) {
        const auto bytes = QByteArray::fromBase64Encoding(
            parts[i], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        // Decoding with AbortOnBase64DecodingErrors yields a failed result rather than partial
        // bytes, which returns an empty payload.
        if (!bytes)
            return {};
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        decoded[i] = document.object();
    }
    return decoded[1];
}

} // namespace

struct CustomerService::Private {
    struct RawAnswer {
        int status = 200;
        QByteArray body;
        QByteArray contentType;
    };

    Faults faults;
    HttpListener http { faults };
    QString projectId = u"demo-quillane"_s;
    // Decremented by answer for each request that would otherwise pass authorisation.
    int tokensToRefuse = 0;
    QHash<QString, QJsonArray> systems; // by e-mail key
    QHash<QString, QHash<QString, QJsonObject>> configs; // e-mail key -> system id -> configuration
    QHash<QString, QByteArray> dashboards; // system id -> stored body
    RawAnswer dashboardAnswer { 200, QByteArrayLiteral("Completed"), QByteArrayLiteral("text/plain; charset=utf-8") };
    QHash<QString, RawAnswer> rawAnswers;
    Recorder recorder;
    // Paths whose answers are computed at once but kept in held until releaseHeldAnswers.
    QSet<QString> heldPaths;
    QList<QPair<QPointer<HttpConnection>, HttpResponse>> held;
    // Paths whose next request alone is parked unanswered in heldRequests, before it is recorded.
    QSet<QString> holdNext;
    QList<QPair<QPointer<HttpConnection>, HttpRequest>> heldRequests;

    // Whether the token is a valid ID token of this project; its e-mail in `email`.
    bool acceptsToken(const QByteArray &authorization, QString &email) const
    {
        // 7 is the length of "Bearer ".
        if (!authorization.startsWith("Bearer "))
            return false;
        const QJsonObject payload = jwtPayload(authorization.mid(7).trimmed());
        if (payload.isEmpty())
            return false;
        const QJsonValue exp = payload.value(u"exp"_s);
        // exp is in seconds since the epoch and must lie in the future; a missing or non-numeric
        // exp rejects the token.
        if (!exp.isDouble() || exp.toDouble() <= double(QDateTime::currentSecsSinceEpoch()))
            return false;
        if (payload.value(u"aud"_s).toString() != projectId
            || payload.value(u"iss"_s).toString() != u"https://securetoken.google.com/"_s + projectId)
            return false;
        // user_id is preferred, falling back to sub; one of them must be non-empty.
        const QString user = payload.value(u"user_id"_s).toString(payload.value(u"sub"_s).toString());
        if (user.isEmpty() || !payload.value(u"email"_s).isString())
            return false;
        email = payload.value(u"email"_s).toString();
        return true;
    }

    // A system counts as known from a configuration entry or from a list entry whose SystemID is a
    // string or number; a number is compared as text with 17 significant digits, so 42 matches
    // "42".
    bool knowsSystem(const QString &key, const QString &systemId) const
    {
        if (configs.value(key).contains(systemId))
            return true;
        for (const QJsonValue &system : systems.value(key)) {
            const QJsonValue id = system.toObject().value(u"SystemID"_s);
            if ((id.isString() && id.toString() == systemId)
                || (id.isDouble() && QString::number(id.toDouble(), 'g', 17) == systemId))
                return true;
        }
        return false;
    }
};

CustomerService::CustomerService(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    connect(&d->http, &HttpListener::requestReady, this, &CustomerService::serve);
    // No WebSocket here: a handshake is answered as a plain request.
    connect(&d->http, &HttpListener::upgradeReady, this,
        [](HttpConnection *connection, const HttpRequest &) { connection->declineUpgrade(); });
}

CustomerService::~CustomerService()
{
    // Listening stops and open connections are aborted before all connection objects are deleted.
    close();
    d->http.deleteAll();
}

bool CustomerService::listen(quint16 port)
{
    return d->http.listen(port);
}

void CustomerService::close()
{
    d->http.stopListening();
    d->http.abortAll();
}

bool CustomerService::isListening() const
{
    return d->http.isListening();
}

quint16 CustomerService::port() const
{
    return d->http.port();
}

QUrl CustomerService::baseUrl() const
{
    return d->http.baseUrl();
}

void CustomerService::setProjectId(const QString &projectId)
{
    d->projectId = projectId;
}

QString CustomerService::projectId() const
{
    return d->projectId;
}

void CustomerService::refuseNextTokens(int count)
{
    // Negative counts become 0.
    d->tokensToRefuse = std::max(0, count);
}

int CustomerService::tokensToRefuse() const
{
    return d->tokensToRefuse;
}

void CustomerService::setSystems(const QString &email, const QJsonArray &systems)
{
    d->systems.insert(emailKey(email), systems);
}

void CustomerService::addSystem(const QString &email, const QJsonObject &system)
{
    d->systems[emailKey(email)].append(system);
}

QJsonArray CustomerService::systems(const QString &email) const
{
    return d->systems.value(emailKey(email));
}

void CustomerService::setUserConfig(const QString &email, const QString &systemId, const QJsonObject &config)
{
    d->configs[emailKey(email)].insert(systemId, config);
}

void CustomerService::removeUserConfig(const QString &email, const QString &systemId)
{
    d->configs[emailKey(email)].remove(systemId);
}

std::optional<QByteArray> CustomerService::storedDashboard(const QString &systemId) const
{
    if (const auto it = d->dashboards.constFind(systemId); it != d->dashboards.cend())
        return it.value();
    return std::nullopt;
}

void CustomerService::setStoredDashboard(const QString &systemId, const QByteArray &json)
{
    d->dashboards.insert(systemId, json);
}

void CustomerService::clearStoredDashboards()
{
    d->dashboards.clear();
}

void CustomerService::setDashboardAnswer(const QByteArray &body, int status, const QByteArray &contentType)
{
    d->dashboardAnswer = { status, body, contentType };
}

void CustomerService::addDemoAccount(const QString &email, const QUrl &homeUrl, const QString &homeToken)
{
    const QString systemId = u"demo-system"_s;
    addSystem(email,
        QJsonObject { { u"SystemID"_s, systemId }, { u"ha_url"_s, homeUrl.toString() },
            { u"brand_id"_s, u"quillane"_s }, { u"user_role_id"_s, 1 }, { u"customer_id"_s, u"demo-customer"_s } });
    setUserConfig(email, systemId,
        QJsonObject {
            { u"ha_token"_s, homeToken }, { u"customer_id"_s, u"demo-customer"_s }, { u"user_type"_s, u"owner"_s } });
}

void CustomerService::setRawAnswer(
    const QString &path, int status, const QByteArray &body, const QByteArray &contentType)
{
    d->rawAnswers.insert(path, { status, body, contentType });
}

void CustomerService::clearRawAnswer(const QString &path)
{
    d->rawAnswers.remove(path);
}

Faults &CustomerService::faults()
{
    return d->faults;
}

const QList<HttpRequest> &CustomerService::requests() const
{
    return d->recorder.requests();
}

QList<HttpRequest> CustomerService::requestsTo(const QString &path) const
{
    return d->recorder.requestsTo(path);
}

void CustomerService::clearRecords()
{
    d->recorder.clear();
}

void CustomerService::serve(HttpConnection *connection, const HttpRequest &request)
{
    // remove returns true only for the first matching request, so only one request is parked per
    // call. It is neither recorded nor signalled until releaseHeldRequests passes it through serve
    // again.
    if (d->holdNext.remove(request.path())) {
        d->heldRequests.append({ QPointer<HttpConnection>(connection), request });
        return;
    }
    d->recorder.add(request);
    Q_EMIT requestReceived(request);
    // The answer is built lazily, only if the fault needs it; when answerWithFault returns false
    // the request goes on as normal.
    if (const std::optional<HttpFaultSetting> fault = d->faults.httpFault(request.path())) {
        if (answerWithFault(*connection, *fault, [&] { return answer(request); }))
            return;
    }
    if (d->heldPaths.contains(request.path())) {
        // The answer is computed now, so state at arrival decides it (a token refusal is used up
        // now) even though it is sent later.
        d->held.append({ QPointer<HttpConnection>(connection), answer(request) });
        return;
    }
    connection->send(answer(request));
}

void CustomerService::holdAnswers(const QString &path)
{
    d->heldPaths.insert(path);
}

void CustomerService::releaseHeldAnswers()
{
    d->heldPaths.clear();
    // The list is emptied before sending, and QPointer skips connections closed in the meantime.
    for (const auto &[connection, response] : std::exchange(d->held, {}))
        if (connection)
            connection->send(response);
}

int CustomerService::heldAnswers() const
{
    return int(d->held.size());
}

void CustomerService::holdNextRequest(const QString &path)
{
    d->holdNext.insert(path);
}

void CustomerService::releaseHeldRequests()
{
    // Released requests go through serve in full, so one whose path was marked again by
    // holdNextRequest is parked again.
    for (const auto &[connection, request] : std::exchange(d->heldRequests, {}))
        if (connection)
            serve(connection, request);
}

int CustomerService::heldRequests() const
{
    return int(d->heldRequests.size());
}

HttpResponse CustomerService::answer(const HttpRequest &request)
{
    const QString path = request.path();
    const bool systemList = path == systemListPath;
    const bool userConfig = path == userConfigPath;
    const bool dashboardUpdate = path == dashboardUpdatePath;
    // Checks run in a fixed order: unknown path 404, method 405, token 401, headers 400, e-mail
    // mismatch 401, refusal count, then raw answers. A raw answer therefore only reaches requests
    // that pass authorisation.
    if (!systemList && !userConfig && !dashboardUpdate)
        return failure(404, u"Not found"_s);
    if (request.method != "POST")
        return failure(405, u"Method not allowed"_s);

    QString tokenEmail;
    if (!d->acceptsToken(request.header("Authorization"), tokenEmail))
        return failure(401, u"Unauthorized"_s);
    if (!request.hasHeader("qn_customer_email"))
        return failure(400, u"Missing header qn_customer_email"_s);
    if (!systemList && !request.hasHeader("qn_system_id"))
        return failure(400, u"Missing header qn_system_id"_s);
    const QString email = QString::fromUtf8(request.header("qn_customer_email"));
    if (emailKey(email) != emailKey(tokenEmail))
        return failure(401, u"Unauthorized"_s);
    if (d->tokensToRefuse > 0) {
        --d->tokensToRefuse;
        return failure(401, u"Unauthorized"_s);
    }

    if (const auto raw = d->rawAnswers.constFind(path); raw != d->rawAnswers.cend())
        return HttpResponse { raw->status, raw->contentType, raw->body, {} };

    const QString key = emailKey(email);
    // For the system list the header may be missing; the id is then empty and unused.
    const QString systemId = QString::fromUtf8(request.header("qn_system_id"));
    if (systemList)
        return HttpResponse::json(successBody(d->systems.value(key)));

    if (userConfig) {
        const auto configs = d->configs.constFind(key);
        // A missing configuration answers with status 200 and success false.
        if (configs == d->configs.cend() || !configs->contains(systemId))
            return failure(200, u"User configuration not found"_s);
        QJsonObject config = configs->value(systemId);
        // The stored dashboard body is inserted as a JSON string, not as a nested object.
        if (const auto stored = d->dashboards.constFind(systemId); stored != d->dashboards.cend())
            config.insert(u"dashboard_config"_s, QString::fromUtf8(stored.value()));
        return HttpResponse::json(successBody(QJsonArray { config }));
    }

    // Only the dashboard update reaches this point; its system must be known to this e-mail key.
    if (!d->knowsSystem(key, systemId))
        return failure(403, u"System not found for this customer"_s);
    if (!request.json().isObject())
        return failure(400, u"Invalid dashboard config"_s);
    // The raw body is stored verbatim and then returned by later configuration requests for this
    // system.
    d->dashboards.insert(systemId, request.body);
    return HttpResponse { d->dashboardAnswer.status, d->dashboardAnswer.contentType, d->dashboardAnswer.body, {} };
}

} // namespace simhome
