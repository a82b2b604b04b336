// The simulated customer service: its token checks, its three operations,
// the stored dashboard round trip, raw answers, fault switches and records.
#include "simhome_clients.h"

#include "simhome/customer_service.h"
#include "support/warnings.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using simhome::CustomerService;
using simhome_test::http;
using simhome_test::HttpResult;

namespace {

// The address that init() registers the only system and user config under; every helper below
// defaults to it, so a request for another address reaches data the service was never given.
const QString email = u"ada@example.test"_s;

// Uses the URL-safe alphabet with no '=' padding, the form each JWT segment takes; three input
// bytes give four characters, and a shorter final group gives two or three characters and no
// padding.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Compact output keeps whitespace out of the encoded segment, so the same object always yields the
// same bytes.
QByteArray base64UrlJson(const QJsonObject &object)
{
    return base64Url(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The claims of an Auth Emulator ID token of project "demo-quillane".
QJsonObject claims(const QString &address, qint64 expiresIn = 3600)
{
    // Issue time and expiry both come from the wall clock at the moment of the call. With
    // expiresIn 3600 the token stays good for an hour of test run, and with -5 exp is already five
    // seconds in the past.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // user_id and sub carry the same id; the "no user" row removes both, so the token has no user
    // id under either key.
    return {
        { u"email"_s, address },
        { u"email_verified"_s, false },
        { u"auth_time"_s, now },
        { u"user_id"_s, u"uid-ada"_s },
        { u"firebase"_s,
            QJsonObject { { u"identities"_s, QJsonObject { { u"email"_s, QJsonArray { address } } } },
                { u"sign_in_provider"_s, u"password"_s } } },
        { u"iat"_s, now },
        { u"exp"_s, now + expiresIn },
        { u"aud"_s, u"demo-quillane"_s },
        { u"iss"_s, u"https://securetoken.google.com/demo-quillane"_s },
        { u"sub"_s, u"uid-ada"_s },
    };
}

// An unsigned JWT, as the emulator issues them (empty signature).
QByteArray jwt(const QJsonObject &payload)
{
    // Joins header, payload and an empty signature with dots, so the token ends in '.'. Chopping
    // that last character leaves only two segments, which the "two parts" row relies on.
    return base64UrlJson({ { u"alg"_s, u"none"_s }, { u"typ"_s, u"JWT"_s } }) + '.' + base64UrlJson(payload) + '.';
}

// Takes the object by value and returns the edited copy, so calls can nest, as in the "no user"
// row. Passing QJsonValue::Undefined removes the key instead of storing a value.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

} // namespace

// init() gives each test function a fresh service and network manager, seeded with system "sys-1"
// and its user config for the fixture address. cleanup() drops both, so no stored dashboard, fault
// switch, refusal count or record carries over to the next test.
class TestCustomerService : public QObject {
    Q_OBJECT

private:
    // Held by unique_ptr so init() can build a new one for each test and cleanup() can destroy it.
    std::unique_ptr<CustomerService> service;
    std::unique_ptr<QNetworkAccessManager> manager;

    // Appends the path verbatim to the base URL text, so the caller supplies any separator.
    QUrl url(const QString &path) const { return QUrl(service->baseUrl().toString() + path); }

    // A POST as the client sends it: bearer token, JSON content type, the given headers.
    HttpResult post(const QString &path, const QByteArray &token, const Headers &headers,
        const QByteArray &body = QByteArray(), int ms = simhome_test::waitMs)
    {
        QNetworkRequest request(url(path));
        // A null token sends no Authorization header at all. An empty but non-null token would
        // still send "Bearer " with nothing after it.
        if (!token.isNull())
            request.setRawHeader("Authorization", "Bearer " + token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // The extra headers are set last, so one of them could override the Authorization or
        // Content-Type set above.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // A timeout comes back from the shared helper as finished false with status 0, rather than
        // failing inside this call.
        return http(*manager, request, "POST", body, ms);
    }

    HttpResult systemList(const QString &address = email)
    {
        // The token and the qn_customer_email header name the same address, so passing another
        // address changes both together.
        return post(
            CustomerService::systemListPath, jwt(claims(address)), { { "qn_customer_email", address.toUtf8() } });
    }

    HttpResult userConfig(const QString &systemId, const QString &address = email)
    {
        return post(CustomerService::userConfigPath, jwt(claims(address)),
            { { "qn_system_id", systemId.toUtf8() }, { "qn_customer_email", address.toUtf8() } });
    }

    HttpResult updateDashboard(const QString &systemId, const QByteArray &body, const QString &address = email)
    {
        return post(CustomerService::dashboardUpdatePath, jwt(claims(address)),
            { { "qn_system_id", systemId.toUtf8() }, { "qn_customer_email", address.toUtf8() } }, body);
    }

    // A body that is not JSON, or that has no "results" array, yields an empty array, so size
    // checks fail as plain mismatches.
    static QJsonArray results(const HttpResult &result) { return result.json().object().value(u"results"_s).toArray(); }

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        service = std::make_unique<CustomerService>();
        manager = std::make_unique<QNetworkAccessManager>();
        // A QVERIFY failure inside init() stops the current test function before it runs.
        QVERIFY(service->listen());
        // This single system is why the accepted rows of tokenChecks expect exactly one result.
        service->addSystem(email, { { u"SystemID"_s, u"sys-1"_s }, { u"ha_url"_s, u"http://127.0.0.1:8123"_s } });
        // dashboardRoundTrip later checks that this ha_token survives a dashboard update
        // unchanged.
        service->setUserConfig(email, u"sys-1"_s, { { u"ha_token"_s, u"long-lived"_s } });
    }

    void cleanup()
    {
        manager.reset();
        service.reset();
    }

    void tokenChecks_data()
    {
        // A null array means the header is left out, while the "empty bearer" row sends the word
        // Bearer and nothing after it.
        QTest::addColumn<QByteArray>("authorization"); // null: no header at all
        QTest::addColumn<int>("status");
        const QByteArray bearer = "Bearer ";
        const QJsonObject good = claims(email);
        QTest::newRow("no header") << QByteArray() << 401;
        QTest::newRow("not a bearer") << ("Basic " + jwt(good)) << 401;
        QTest::newRow("empty bearer") << bearer << 401;
        // chopped(1) removes the trailing '.', leaving header and payload with no signature
        // segment.
        QTest::newRow("two parts") << (bearer + jwt(good).chopped(1)) << 401;
        // The middle segment contains '!' and '=', which are not in the base64url alphabet.
        QTest::newRow("not base64url") << (bearer + "e30.e!3=0.") << 401;
        // Both segments are valid base64url, but the payload decodes to a bare word rather than a
        // JSON object.
        QTest::newRow("payload not JSON") << (bearer + base64Url("{}") + '.' + base64Url("email") + '.') << 401;
        QTest::newRow("expired") << (bearer + jwt(claims(email, -5))) << 401;
        QTest::newRow("no expiry") << (bearer + jwt(with(good, u"exp"_s, QJsonValue::Undefined))) << 401;
        // Audience and issuer are each varied on their own, with every other claim left good, so
        // each one must be checked separately.
        QTest::newRow("other project") << (bearer + jwt(with(good, u"aud"_s, u"other-project"_s))) << 401;
        QTest::newRow("other issuer") << (bearer + jwt(with(good, u"iss"_s, u"https://securetoken.google.com/other"_s)))
                                      << 401;
        QTest::newRow("no user") << (bearer
            + jwt(with(with(good, u"user_id"_s, QJsonValue::Undefined), u"sub"_s, QJsonValue::Undefined)))
                                 << 401;
        QTest::newRow("no e-mail") << (bearer + jwt(with(good, u"email"_s, QJsonValue::Undefined))) << 401;
        // A well-formed token for another address is sent with the fixture address in
        // qn_customer_email, so the token's address has to match the header.
        QTest::newRow("another e-mail") << (bearer + jwt(claims(u"eve@example.test"_s))) << 401;
        QTest::newRow("right") << (bearer + jwt(good)) << 200;
        // The address comparison is expected to ignore letter case.
        QTest::newRow("e-mail in other case") << (bearer + jwt(claims(u"Ada@Example.TEST"_s))) << 200;
    }

    void tokenChecks()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        // Builds the request by hand instead of through post(), so the Authorization value can be
        // missing or malformed; no Content-Type header is set here.
        QNetworkRequest request(url(CustomerService::systemListPath));
        if (!authorization.isNull())
            request.setRawHeader("Authorization", authorization);
        request.setRawHeader("qn_customer_email", email.toUtf8());
        const HttpResult result = http(*manager, request, "POST");
        QVERIFY(result.finished);
        QCOMPARE(result.status, status);
        if (status == 401)
            QCOMPARE(result.body, QByteArray("{\"success\":false,\"message\":\"Unauthorized\"}"));
        else
            QCOMPARE(results(result).size(), 1);
        // Exactly one record is expected because init() created a fresh service for this row.
        QCOMPARE(service->requests().size(), 1); // refused requests are recorded too
    }

    void otherProjectIdIsConfigurable()
    {
        // After the switch, the default tokens fail, and a token passes only when both aud and the
        // issuer name the new project.
        service->setProjectId(u"other-project"_s);
        QCOMPARE(systemList().status, 401);
        QJsonObject other = claims(email);
        other.insert(u"aud"_s, u"other-project"_s);
        other.insert(u"iss"_s, u"https://securetoken.google.com/other-project"_s);
        QCOMPARE(
            post(CustomerService::systemListPath, jwt(other), { { "qn_customer_email", email.toUtf8() } }).status, 200);
    }

    void goodTokensCanBeRefused()
    {
        // Only tokens that pass every other check use up the count: the expired token is refused
        // anyway and leaves the count at 2.
        service->refuseNextTokens(2);
        const HttpResult expired = post(
            CustomerService::systemListPath, jwt(claims(email, -5)), { { "qn_customer_email", email.toUtf8() } });
        QCOMPARE(expired.status, 401); // refused on its own merits: not counted
        QCOMPARE(service->tokensToRefuse(), 2);
        const HttpResult refused = systemList();
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.body, QByteArray("{\"success\":false,\"message\":\"Unauthorized\"}"));
        // The count is shared across paths, so one refusal on the system list and one on the user
        // config use up both.
        QCOMPARE(userConfig(u"sys-1"_s).status, 401);
        QCOMPARE(service->tokensToRefuse(), 0);
        QCOMPARE(systemList().status, 200);
        QCOMPARE(userConfig(u"sys-1"_s).status, 200);
        service->refuseNextTokens(1);
        // Setting 0 right after 1 leaves nothing to refuse, so each call replaces the count
        // instead of adding to it.
        service->refuseNextTokens(0);
        QCOMPARE(systemList().status, 200);
    }

    void missingHeaders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("message");
        const QByteArray address = email.toUtf8();
        // The system list needs only the e-mail header, while the other two paths also need
        // qn_system_id; the loop adds one row per path for each missing header and names the row
        // after the path.
        QTest::newRow("system list without e-mail")
            << QString(CustomerService::systemListPath) << Headers() << u"Missing header qn_customer_email"_s;
        for (const QString &path :
            { QString(CustomerService::userConfigPath), QString(CustomerService::dashboardUpdatePath) }) {
            QTest::addRow("%s without e-mail", qUtf8Printable(path))
                << path << Headers { { "qn_system_id", "sys-1" } } << u"Missing header qn_customer_email"_s;
            QTest::addRow("%s without system", qUtf8Printable(path))
                << path << Headers { { "qn_customer_email", address } } << u"Missing header qn_system_id"_s;
        }
    }

    void missingHeaders()
    {
        QFETCH(QString, path);
        QFETCH(Headers, headers);
        QFETCH(QString, message);
        // The body "{}" is valid, so only the missing header can cause the 400, and the final
        // check confirms that no dashboard was stored.
        const HttpResult result = post(path, jwt(claims(email)), headers, "{}");
        QCOMPARE(result.status, 400);
        QCOMPARE(result.json().object(), (QJsonObject { { u"success"_s, false }, { u"message"_s, message } }));
        QVERIFY(!service->storedDashboard(u"sys-1"_s));
    }

    void onlyPostOnTheThreePaths()
    {
        QNetworkRequest request(url(CustomerService::systemListPath));
        request.setRawHeader("Authorization", "Bearer " + jwt(claims(email)));
        request.setRawHeader("qn_customer_email", email.toUtf8());
        // A GET with a valid token on a known path gets 405, while a POST to an unknown path gets
        // 404.
        QCOMPARE(http(*manager, request, "GET").status, 405);
        QCOMPARE(
            post(u"/getsystemlist/0"_s, jwt(claims(email)), { { "qn_customer_email", email.toUtf8() } }).status, 404);
    }

    void systemListAnswers_data()
    {
        QTest::addColumn<QJsonArray>("systems");
        QTest::newRow("none") << QJsonArray();
        // Fields appear as strings, numbers, null or not at all; in each case the system objects
        // are expected back unchanged.
        QTest::newRow("one") << QJsonArray { QJsonObject { { u"SystemID"_s, u"a"_s }, { u"ha_url"_s, u"http://h"_s },
            { u"brand_id"_s, u"b"_s }, { u"user_role_id"_s, 2 }, { u"customer_id"_s, u"c"_s } } };
        QTest::newRow("several, every field form") << QJsonArray {
            QJsonObject { { u"SystemID"_s, 42 }, { u"ha_url"_s, u"http://h"_s }, { u"brand_id"_s, 7 } },
            QJsonObject { { u"ha_url"_s, u"http://h2"_s }, { u"user_role_id"_s, u"3"_s } },
            QJsonObject { { u"SystemID"_s, QJsonValue::Null }, { u"customer_id"_s, 12 } },
        };
    }

    void systemListAnswers()
    {
        QFETCH(QJsonArray, systems);
        service->setSystems(email, systems);
        const HttpResult result = systemList();
        QCOMPARE(result.status, 200);
        QCOMPARE(result.header("Content-Type"), QByteArray("application/json"));
        // The body is compared as parsed JSON first, then startsWith fixes the byte form with
        // "success" ahead of "results".
        QCOMPARE(result.json().object(), (QJsonObject { { u"success"_s, true }, { u"results"_s, systems } }));
        QVERIFY(result.body.startsWith("{\"success\":true,\"results\":"));
    }

    void unknownAddressHasNoSystems()
    {
        // An address with no systems gets success with an empty list, not an error.
        const HttpResult result = systemList(u"nobody@example.test"_s);
        QCOMPARE(result.status, 200);
        QCOMPARE(result.json().object(), (QJsonObject { { u"success"_s, true }, { u"results"_s, QJsonArray() } }));
    }

    void userConfigAnswers_data()
    {
        QTest::addColumn<QJsonObject>("config");
        // dashboard_config may be stored as JSON text or as an object; each config is expected
        // back as set, inside a one-element results array.
        QTest::newRow("dashboard as text") << QJsonObject { { u"ha_token"_s, u"t"_s }, { u"customer_id"_s, u"c"_s },
            { u"user_type"_s, u"owner"_s }, { u"dashboard_config"_s, u"{\"favoriteEntityIds\":[\"light.a\"]}"_s } };
        QTest::newRow("dashboard as object") << QJsonObject { { u"ha_token"_s, u"t"_s },
            { u"dashboard_config"_s, QJsonObject { { u"theme"_s, u"dark"_s } } } };
        QTest::newRow("nothing") << QJsonObject();
    }

    void userConfigAnswers()
    {
        QFETCH(QJsonObject, config);
        service->setUserConfig(email, u"sys-1"_s, config);
        const HttpResult result = userConfig(u"sys-1"_s);
        QCOMPARE(result.status, 200);
        QCOMPARE(
            result.json().object(), (QJsonObject { { u"success"_s, true }, { u"results"_s, QJsonArray { config } } }));
    }

    void unknownUserConfigFails()
    {
        // sys-2 was never configured, and removeUserConfig then makes sys-1 fail the same way.
        QCOMPARE(userConfig(u"sys-2"_s).json().object(),
            (QJsonObject { { u"success"_s, false }, { u"message"_s, u"User configuration not found"_s } }));
        service->removeUserConfig(email, u"sys-1"_s);
        QCOMPARE(userConfig(u"sys-1"_s).json().object().value(u"success"_s), QJsonValue(false));
    }

    void dashboardRoundTrip()
    {
        const QByteArray dashboard = "{\"favoriteEntityIds\":[\"light.kitchen\"],\"theme\":\"dark\"}";
        const HttpResult saved = updateDashboard(u"sys-1"_s, dashboard);
        QCOMPARE(saved.status, 200);
        // A successful update answers with the plain text "Completed", not JSON.
        QCOMPARE(saved.body, QByteArray("Completed"));
        QCOMPARE(service->storedDashboard(u"sys-1"_s), std::optional<QByteArray>(dashboard));
        // A later read gives the stored dashboard back as JSON text, the other fields unchanged.
        const QJsonObject config = results(userConfig(u"sys-1"_s)).first().toObject();
        // The dashboard is sent as an object in the body, but it is read back as a JSON string
        // holding the exact saved bytes.
        QCOMPARE(config.value(u"dashboard_config"_s), QJsonValue(QString::fromUtf8(dashboard)));
        QCOMPARE(config.value(u"ha_token"_s), QJsonValue(u"long-lived"_s));
        // The next update replaces it.
        QCOMPARE(updateDashboard(u"sys-1"_s, "{}").status, 200);
        // The second update replaces the stored text instead of merging into it.
        QCOMPARE(results(userConfig(u"sys-1"_s)).first()[u"dashboard_config"_s], QJsonValue(u"{}"_s));
    }

    void dashboardUpdateChecks()
    {
        const HttpResult unknown = updateDashboard(u"sys-9"_s, "{}");
        // An unknown system gets 403 and a body that is not an object gets 400; the checks after
        // that confirm that neither stored anything.
        QCOMPARE(unknown.status, 403);
        QCOMPARE(unknown.json().object().value(u"success"_s), QJsonValue(false));
        const HttpResult notObject = updateDashboard(u"sys-1"_s, "[1,2]");
        QCOMPARE(notObject.status, 400);
        QCOMPARE(notObject.json().object().value(u"message"_s), QJsonValue(u"Invalid dashboard config"_s));
        QVERIFY(!service->storedDashboard(u"sys-1"_s));
        QVERIFY(!service->storedDashboard(u"sys-9"_s));
        // A system known by its numeric id only is known too.
        service->addSystem(email, { { u"SystemID"_s, 77 } });
        // The SystemID was given as the number 77 and is matched by the header text "77".
        QCOMPARE(updateDashboard(u"77"_s, "{}").status, 200);
    }

    void dashboardAnswerIsConfigurable()
    {
        // Both the body and the status of the answer are replaced, and the dashboard is still
        // stored.
        service->setDashboardAnswer(" Success\n", 201);
        const HttpResult result = updateDashboard(u"sys-1"_s, "{}");
        QCOMPARE(result.status, 201);
        QCOMPARE(result.body, QByteArray(" Success\n"));
        QVERIFY(service->storedDashboard(u"sys-1"_s)); // stored all the same
        // With no status given, the test expects 200, and the answer body is empty.
        service->setDashboardAnswer(QByteArray());
        const HttpResult empty = updateDashboard(u"sys-1"_s, "{}");
        QCOMPARE(empty.status, 200);
        QVERIFY(empty.body.isEmpty());
    }

    void storedDashboardsCanBeSetAndCleared()
    {
        // A dashboard set directly shows up in the next user config read, and clearing removes the
        // dashboard_config key entirely.
        service->setStoredDashboard(u"sys-1"_s, "{\"sortBy\":\"area\"}");
        QCOMPARE(
            results(userConfig(u"sys-1"_s)).first()[u"dashboard_config"_s], QJsonValue(u"{\"sortBy\":\"area\"}"_s));
        service->clearStoredDashboards();
        QVERIFY(!results(userConfig(u"sys-1"_s)).first().toObject().contains(u"dashboard_config"_s));
    }

    void rawAnswersReplaceTheServicesOwn()
    {
        // Raw answers are sent byte for byte with their own status and content type, and the raw
        // dashboard answer also skips storing.
        service->setRawAnswer(CustomerService::systemListPath, 200, "{\"success\":\"true\",\"results\":[]}");
        service->setRawAnswer(CustomerService::dashboardUpdatePath, 202, "OK", "text/plain");
        const HttpResult list = systemList();
        QCOMPARE(list.status, 200);
        QCOMPARE(list.body, QByteArray("{\"success\":\"true\",\"results\":[]}"));
        const HttpResult update = updateDashboard(u"sys-1"_s, "{}");
        QCOMPARE(update.status, 202);
        QCOMPARE(update.body, QByteArray("OK"));
        QCOMPARE(update.header("Content-Type"), QByteArray("text/plain"));
        QVERIFY(!service->storedDashboard(u"sys-1"_s));
        // Checks still come first.
        QCOMPARE(
            post(CustomerService::systemListPath, QByteArray(), { { "qn_customer_email", email.toUtf8() } }).status,
            401);
        // Other paths are untouched, and the switch goes off.
        QCOMPARE(results(userConfig(u"sys-1"_s)).size(), 1);
        // Clearing the raw answer brings back the service's own list, with its one system.
        service->clearRawAnswer(CustomerService::systemListPath);
        QCOMPARE(results(systemList()).size(), 1);
    }

    void forcedStatus()
    {
        // With a body given, the forced answer carries it; without one, the test expects a body of
        // the form "503: Service Unavailable".
        service->faults().forceStatus(CustomerService::userConfigPath, 500, "{\"success\":false,\"message\":\"Down\"}");
        const HttpResult failed = userConfig(u"sys-1"_s);
        QCOMPARE(failed.status, 500);
        QCOMPARE(failed.body, QByteArray("{\"success\":false,\"message\":\"Down\"}"));
        service->faults().forceStatus(CustomerService::dashboardUpdatePath, 503);
        QCOMPARE(updateDashboard(u"sys-1"_s, "{}").body, QByteArray("503: Service Unavailable"));
        QVERIFY(!service->storedDashboard(u"sys-1"_s));
        // Faults apply per path, so the system list still answers normally.
        QCOMPARE(systemList().status, 200); // per path
        service->faults().clearHttpFault(CustomerService::userConfigPath);
        QCOMPARE(userConfig(u"sys-1"_s).status, 200);
    }

    void hungRequestsEndWithTheServer()
    {
        service->faults().hangHttp(CustomerService::systemListPath);
        QNetworkRequest request(url(CustomerService::systemListPath));
        request.setRawHeader("Authorization", "Bearer " + jwt(claims(email)));
        request.setRawHeader("qn_customer_email", email.toUtf8());
        // Posts through the manager directly instead of http(), so the reply stays open past the
        // 200 ms wait. QTRY_COMPARE first makes sure the request actually arrived.
        std::unique_ptr<QNetworkReply> reply(manager->post(request, QByteArray()));
        QTRY_COMPARE(service->requests().size(), 1);
        QVERIFY(!simhome_test::waitUntil([&] { return reply->isFinished(); }, 200));
        // Closing the service must end the hung reply, and the reply must finish with a network
        // error.
        service->close();
        QTRY_VERIFY(reply->isFinished());
        QVERIFY(reply->error() != QNetworkReply::NoError);
    }

    void truncatedAndMalformedAnswers()
    {
        // A truncated answer still finishes, but with a network error; a malformed one keeps
        // status 200 with a body that fails to parse as JSON.
        service->faults().truncateHttp(CustomerService::systemListPath);
        const HttpResult truncated = systemList();
        QVERIFY(truncated.finished);
        QVERIFY(truncated.error != QNetworkReply::NoError);
        service->faults().malformHttp(CustomerService::userConfigPath);
        const HttpResult malformed = userConfig(u"sys-1"_s);
        QCOMPARE(malformed.status, 200);
        QJsonParseError error;
        QJsonDocument::fromJson(malformed.body, &error);
        QVERIFY(error.error != QJsonParseError::NoError);
    }

    void everyRequestIsRecorded()
    {
        // Both the signal and the stored list are expected to count each request once.
        QSignalSpy received(service.get(), &CustomerService::requestReceived);
        QVERIFY(systemList().status == 200);
        QVERIFY(updateDashboard(u"sys-1"_s, "{\"theme\":\"light\"}").status == 200);
        QCOMPARE(received.size(), 2);
        QCOMPARE(service->requests().size(), 2);
        // requestsTo keeps only the requests to one path, and each header is looked up by name.
        const QList<simhome::HttpRequest> updates = service->requestsTo(CustomerService::dashboardUpdatePath);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates[0].method, QByteArray("POST"));
        QCOMPARE(updates[0].header("qn_system_id"), QByteArray("sys-1"));
        QCOMPARE(updates[0].header("qn_customer_email"), email.toUtf8());
        QCOMPARE(updates[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(updates[0].body, QByteArray("{\"theme\":\"light\"}"));
        service->clearRecords();
        QVERIFY(service->requests().isEmpty());
    }

    void demoAccountPointsAtTheHome()
    {
        const QString demo = u"demo@quillane.test"_s;
        // The demo account is expected to get a system with the fixed id "demo-system" pointing at
        // the given URL, and its user config is expected to carry the given token.
        service->addDemoAccount(demo, QUrl(u"http://127.0.0.1:8123"_s), u"home-token"_s);
        const QJsonObject system = results(systemList(demo)).first().toObject();
        QCOMPARE(system.value(u"SystemID"_s), QJsonValue(u"demo-system"_s));
        QCOMPARE(system.value(u"ha_url"_s), QJsonValue(u"http://127.0.0.1:8123"_s));
        QCOMPARE(results(userConfig(u"demo-system"_s, demo)).first()[u"ha_token"_s], QJsonValue(u"home-token"_s));
    }
};

// Runs with a QCoreApplication and no GUI; because the Q_OBJECT class is declared in this .cpp,
// the generated .moc file is included below.
QTEST_GUILESS_MAIN(TestCustomerService)
#include "test_customer_service.moc"
