#include "quillane_api_service.h"

#include "plugin_api/build_settings.h"
#include "utils/app_error.h"
#include "utils/http_safety.h"
#include "utils/logging.h"
#include "utils/reply_finished.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>

namespace quillane {

namespace {

const QString systemListPath = QStringLiteral("/getsystemlistbyemail/0");
const QString userConfigPath = QStringLiteral("/getuserconfig/0");
const QString dashboardUpdatePath = QStringLiteral("/updatesystemdashboardconfig/0");
const QString logTag = QStringLiteral("[QuillaneApiService] ");

// --- decoding ---

[[noreturn]] void invalidValue(const QString &record, const QString &key, QLatin1String expected)
{
    throw AppError::exception(QStringLiteral("Invalid ") + record + QStringLiteral(" value \"") + key
        + QStringLiteral("\": expected ") + expected);
}

bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

// A value's text form: a text as it is, an integral number in decimal, any
// other value as the application writes JSON values; none when absent or null.
std::optional<QString> textForm(const QJsonValue &value)
{
    if (absent(value))
        return std::nullopt;
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.2e18)
            return QString::number(qint64(number));
    }
    return jsonValueText(value);
}

// A value that must be a text; the fallback when absent or null.
QString textOr(const QJsonObject &json, const QString &record, const QString &key, const QString &fallback)
{
    const QJsonValue value = json.value(key);
    if (absent(value))
        return fallback;
    if (!value.isString())
        invalidValue(record, key, QLatin1String("a text or null"));
    return value.toString();
}

// A value that must be an integer (an integral number a double holds exactly; a
// numeric text is not one); 0 when absent or null.
qint64 integerOrZero(const QJsonObject &json, const QString &record, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (absent(value))
        return 0;
    constexpr double largestExact = 9007199254740992.0;
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || number != std::floor(number) || std::fabs(number) > largestExact)
        invalidValue(record, key, QLatin1String("an integer or null"));
    return qint64(number);
}

// The answer of a read as a JSON object.
QJsonObject answerObject(const QByteArray &body, const QString &what)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError::exception(what + QStringLiteral(" is not valid JSON: ") + error.errorString());
    if (!document.isObject())
        throw AppError::exception(what + QStringLiteral(" is not a JSON object"));
    return document.object();
}

// The list under "results" of a successful answer; none when the answer is not
// one ("success" other than the boolean true, "results" absent or null).
std::optional<QJsonArray> successResults(const QJsonObject &answer, const QString &what)
{
    const QJsonValue results = answer.value(QLatin1String("results"));
    if (answer.value(QLatin1String("success")) != QJsonValue(true) || absent(results))
        return std::nullopt;
    if (!results.isArray())
        throw AppError::exception(what + QStringLiteral(": \"results\" is not a list"));
    return results.toArray();
}

// The failure an unsuccessful answer names: its "message", else the default.
AppError answerFailure(const QJsonObject &answer, const QString &fallback)
{
    return AppError::exception(textForm(answer.value(QLatin1String("message"))).value_or(fallback));
}

// --- requests ---

// Refuses a header value that could end the header early or smuggle another
// one in (CR, LF or any other control character).
void addHeader(QuillaneApiService::HeaderMap &headers, const QString &name, const QString &value)
{
    http::checkHeaderValue(name, value);
    headers.append({ name, value });
}

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// The largest answer the customer service gives (a system list, a user
// configuration with its dashboard): far above any real one.
constexpr qint64 maxAnswerBytes = 1024 * 1024;

// One POST on a connection of its own. Owns everything it uses, so it goes on
// safely when the service that started it is gone. It ends at the time limit
// (however busy the service keeps it), when its answer grows past
// maxAnswerBytes, and when the cancellation is cancelled.
QCoro::Task<HttpAnswer> post(QString baseUrl, QString path, QuillaneApiService::HeaderMap headers, QByteArray body,
    std::chrono::milliseconds timeout, Cancellation cancellation)
{
    const QUrl url(baseUrl + path, QUrl::StrictMode);
    // The ID token and the account's e-mail go unencrypted only to this machine.
    if (!url.isValid() || url.host().isEmpty() || !http::isSecureTransport(url))
        throw AppError::exception(QStringLiteral("Unsupported customer service address: ") + baseUrl);
    // A caller that stopped waiting while the headers were made gets nothing sent.
    if (cancellation.isCancelled())
        throw AppError::exception(QStringLiteral("Request timed out"));
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    // The bearer ID token never follows a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(int(timeout.count()));

    // Deleted later, not here: the reply may still be finishing.
    const QScopedPointer<QNetworkAccessManager, QScopedPointerDeleteLater> network(new QNetworkAccessManager);
    QNetworkReply *reply = network->post(request, body); // a child of the manager
    limitReplySize(reply, maxAnswerBytes);
    limitReplyTime(reply, timeout);
    cancellation.bind(reply);
    // Resumed from the event loop, also when a time limit ends the reply.
    Completion<bool> finished = replyFinished(reply);
    co_await finished;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw AppError::exception(replyFailure(reply));
    HttpAnswer answer { status.toInt(), replyBody(reply) };
    // A status that arrived without its whole body (a connection closed
    // mid-body, a time limit, a body past its size limit) is no answer.
    if (replyFailed(reply) && answer.status >= 200 && answer.status < 300)
        throw AppError::exception(replyFailure(reply));
    co_return answer;
}

const QString authorizationHeader = QStringLiteral("Authorization");
const QString contentTypeHeader = QStringLiteral("Content-Type");

// "Authorization" with an ID token of the signed-in user (a freshly issued one
// when forced) and "Content-Type", as a new map for the caller to add to.
QCoro::Task<QuillaneApiService::HeaderMap> authHeaders(std::shared_ptr<AccountAuthPlugin> auth, bool forceRefresh)
{
    if (!auth || !auth->currentUser())
        throw AppError::exception(QStringLiteral("User not authenticated"));
    QCoro::Task<QString> tokenRequest = auth->getIdToken(forceRefresh);
    const QString token = co_await std::move(tokenRequest);
    logging::addSecret(token);
    QuillaneApiService::HeaderMap headers;
    addHeader(headers, authorizationHeader, QStringLiteral("Bearer ") + token);
    addHeader(headers, contentTypeHeader, QStringLiteral("application/json"));
    co_return headers;
}

// The same headers with a freshly issued ID token.
QCoro::Task<QuillaneApiService::HeaderMap> withFreshToken(
    std::shared_ptr<AccountAuthPlugin> auth, QuillaneApiService::HeaderMap headers)
{
    QCoro::Task<QuillaneApiService::HeaderMap> renewal = authHeaders(std::move(auth), true);
    QuillaneApiService::HeaderMap renewed = co_await std::move(renewal);
    for (const auto &header : std::as_const(headers)) {
        if (header.first != authorizationHeader && header.first != contentTypeHeader)
            renewed.append(header);
    }
    co_return renewed;
}

// One POST authorised with the ID token in the headers. A 401 means the
// service no longer takes that token (revoked, or judged expired by a clock
// that differs from ours), although the client thought it good: the request
// goes once more with a freshly issued token, and that answer stands.
QCoro::Task<HttpAnswer> authorisedPost(std::shared_ptr<AccountAuthPlugin> auth, QString baseUrl, QString path,
    QuillaneApiService::HeaderMap headers, QByteArray body, std::chrono::milliseconds timeout,
    Cancellation cancellation)
{
    QCoro::Task<HttpAnswer> first = post(baseUrl, path, headers, body, timeout, cancellation);
    HttpAnswer answer = co_await std::move(first);
    if (answer.status != 401)
        co_return answer;
    logging::info(lcCore, logTag + QStringLiteral("The ID token was refused; sending again with a fresh one"));
    QCoro::Task<QuillaneApiService::HeaderMap> renewal = withFreshToken(std::move(auth), std::move(headers));
    const QuillaneApiService::HeaderMap renewed = co_await std::move(renewal);
    QCoro::Task<HttpAnswer> second = post(baseUrl, path, renewed, body, timeout, cancellation);
    co_return co_await std::move(second);
}

// The JSON object a read answers with; a status other than 200 is a failure.
QCoro::Task<QJsonObject> read(std::shared_ptr<AccountAuthPlugin> auth, QString baseUrl, QString path,
    QuillaneApiService::HeaderMap headers, std::chrono::milliseconds timeout, Cancellation cancellation, QString what)
{
    QCoro::Task<HttpAnswer> request
        = authorisedPost(std::move(auth), baseUrl, path, headers, QByteArray(), timeout, cancellation);
    const HttpAnswer response = co_await std::move(request);
    if (response.status != 200)
        throw AppError::exception(QStringLiteral("Server error: ") + QString::number(response.status));
    co_return answerObject(response.body, what);
}

} // namespace

// --- records ---

SystemListItem SystemListItem::fromJson(const QJsonObject &json)
{
    const QString record = QStringLiteral("system");
    SystemListItem item;
    item._systemId = textForm(json.value(QLatin1String("SystemID"))).value_or(QString());
    item._haUrl = textOr(json, record, QStringLiteral("ha_url"), QString());
    item._brandId = textForm(json.value(QLatin1String("brand_id")));
    item._userRoleId = integerOrZero(json, record, QStringLiteral("user_role_id"));
    item._customerId = textForm(json.value(QLatin1String("customer_id")));
    return item;
}

UserConfigResponse UserConfigResponse::fromJson(const QJsonObject &json)
{
    const QString record = QStringLiteral("user config");
    UserConfigResponse config;
    config._haToken = textOr(json, record, QStringLiteral("ha_token"), QString());
    config._customerId = textForm(json.value(QLatin1String("customer_id"))).value_or(QString());
    config._userType = textOr(json, record, QStringLiteral("user_type"), QStringLiteral("user"));
    const QJsonValue dashboard = json.value(QLatin1String("dashboard_config"));
    if (!absent(dashboard))
        config._dashboardConfig = dashboard;
    return config;
}

// --- service ---

QuillaneApiService::QuillaneApiService(std::shared_ptr<AccountAuthPlugin> auth)
    : QuillaneApiService(std::move(auth), QString::fromUtf8(build::customerApiBaseUrl))
{
}

QuillaneApiService::QuillaneApiService(
    std::shared_ptr<AccountAuthPlugin> auth, QString baseUrl, std::chrono::milliseconds requestTimeout)
    : _auth(std::move(auth))
    , _baseUrl(std::move(baseUrl))
    , _requestTimeout(requestTimeout)
{
    while (_baseUrl.endsWith(QLatin1Char('/')))
        _baseUrl.chop(1);
}

QCoro::Task<QuillaneApiService::HeaderMap> QuillaneApiService::_getAuthHeaders()
{
    // The cached token while the authentication client thinks it good.
    return authHeaders(_auth, false);
}

QCoro::Task<QuillaneApiService::HeaderMap> QuillaneApiService::_getSystemHeaders(QString systemId, QString email)
{
    QCoro::Task<HeaderMap> headersRequest = _getAuthHeaders();
    HeaderMap headers = co_await std::move(headersRequest);
    addHeader(headers, QStringLiteral("qn_system_id"), systemId);
    addHeader(headers, QStringLiteral("qn_customer_email"), email);
    co_return headers;
}

// In the operations below, nothing of the service is touched after the first
// wait: the authentication client, the base address and the time limit are
// copied before it. (Each task
// is made in a statement of its own: GCC 12 mishandles temporaries inside a
// co_await expression.)

QCoro::Task<QList<SystemListItem>> QuillaneApiService::getSystemList(QString email, Cancellation cancellation)
{
    const std::shared_ptr<AccountAuthPlugin> auth = _auth;
    const QString baseUrl = _baseUrl;
    const std::chrono::milliseconds timeout = _requestTimeout;
    QCoro::Task<HeaderMap> headersRequest = _getAuthHeaders();
    HeaderMap headers = co_await std::move(headersRequest);
    addHeader(headers, QStringLiteral("qn_customer_email"), email);

    const QString what = QStringLiteral("The system list");
    QCoro::Task<QJsonObject> request = read(auth, baseUrl, systemListPath, headers, timeout, cancellation, what);
    const QJsonObject answer = co_await std::move(request);
    const std::optional<QJsonArray> results = successResults(answer, what);
    if (!results)
        throw answerFailure(answer, QStringLiteral("Failed to fetch systems"));
    QList<SystemListItem> systems;
    systems.reserve(results->size());
    for (const QJsonValue &entry : *results) {
        if (!entry.isObject())
            throw AppError::exception(what + QStringLiteral(": an entry is not a JSON object"));
        systems << SystemListItem::fromJson(entry.toObject());
    }
    co_return systems;
}

QCoro::Task<UserConfigResponse> QuillaneApiService::getUserConfig(
    QString systemId, QString email, Cancellation cancellation)
{
    const std::shared_ptr<AccountAuthPlugin> auth = _auth;
    const QString baseUrl = _baseUrl;
    const std::chrono::milliseconds timeout = _requestTimeout;
    QCoro::Task<HeaderMap> headersRequest = _getSystemHeaders(systemId, email);
    const HeaderMap headers = co_await std::move(headersRequest);

    const QString what = QStringLiteral("The user config");
    QCoro::Task<QJsonObject> request = read(auth, baseUrl, userConfigPath, headers, timeout, cancellation, what);
    const QJsonObject answer = co_await std::move(request);
    const std::optional<QJsonArray> results = successResults(answer, what);
    if (!results || results->isEmpty())
        throw answerFailure(answer, QStringLiteral("Failed to fetch user config"));
    if (!results->first().isObject())
        throw AppError::exception(what + QStringLiteral(": the first entry is not a JSON object"));
    UserConfigResponse config = UserConfigResponse::fromJson(results->first().toObject());
    logging::addSecret(config.haToken());
    co_return config;
}

QCoro::Task<bool> QuillaneApiService::saveDashboardConfigOnline(
    QString systemId, QString email, DashboardConfig config, Cancellation cancellation)
{
    const std::shared_ptr<AccountAuthPlugin> auth = _auth;
    const QString baseUrl = _baseUrl;
    const std::chrono::milliseconds timeout = _requestTimeout;
    // Problems with the headers go to the caller.
    QCoro::Task<HeaderMap> headersRequest = _getSystemHeaders(systemId, email);
    const HeaderMap headers = co_await std::move(headersRequest);

    try {
        const QByteArray body = config.toJson().toJsonText();
        QCoro::Task<HttpAnswer> request
            = authorisedPost(auth, baseUrl, dashboardUpdatePath, headers, body, timeout, cancellation);
        const HttpAnswer response = co_await std::move(request);
        const QString text = QString::fromUtf8(response.body);
        if (response.status != 200) {
            logging::warning(lcCore,
                logTag + QStringLiteral("saveDashboardConfigOnline returned status ")
                    + QString::number(response.status));
            logging::warning(lcCore, logTag + QStringLiteral("Response: ") + text);
            co_return false;
        }
        if (response.body.isEmpty()) {
            logging::warning(lcCore, logTag + QStringLiteral("Empty response body from saveDashboardConfigOnline"));
            co_return false;
        }
        const QString word = text.trimmed().toLower();
        if (word == QLatin1String("completed") || word == QLatin1String("success") || word == QLatin1String("ok"))
            co_return true;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qCInfo(lcCore).noquote() << logTag + QStringLiteral("Non-JSON response, treating 200 as success");
            co_return true;
        }
        co_return document.object().value(QLatin1String("success")) == QJsonValue(true);
    } catch (...) {
        logging::warning(
            lcCore, logTag + QStringLiteral("Error saving dashboard config: ") + errorText(std::current_exception()));
    }
    co_return false;
}

} // namespace quillane
