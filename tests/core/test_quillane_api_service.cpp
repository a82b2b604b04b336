// The customer-service client against the simulated customer service, with
// genuine ID tokens of a user signed in at the Auth Emulator.
#include "plugins/firebase_auth_plugin.h"
#include "services/quillane_api_service.h"
#include "simhome/customer_service.h"
#include "support/auth_emulator.h"
#include "support/endless_sender.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_result.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "utils/logging.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <optional>

using namespace quillane;
using simhome::CustomerService;

namespace {

// Password for the single user that initTestCase creates at the emulator; every test then works
// with that one account and its session in _auth.
const QString password = QStringLiteral("customer-pass-1");
// The one system that init registers for the user and stores a user config under; rows that need a
// system the service does not know use "sys-unknown" instead.
const QString systemId = QStringLiteral("sys-1");
// Stored as the user config's ha_token in init, read back by the user-config tests, and one of the
// two secrets noTokenIsEverLogged requires never to reach the log in clear.
const QString haToken = QStringLiteral("ha-long-lived-token-0123456789");

QString describe(const SystemListItem &item)
{
    return item.systemId() + QLatin1Char('|') + item.haUrl() + QLatin1Char('|')
        + item.brandId().value_or(QStringLiteral("<none>")) + QLatin1Char('|') + QString::number(item.userRoleId())
        + QLatin1Char('|') + item.customerId().value_or(QStringLiteral("<none>"));
}

// Keeps the items' order, so comparing with an expected list also checks that the client kept the
// service's order.
QStringList describe(const QList<SystemListItem> &items)
{
    QStringList lines;
    for (const SystemListItem &item : items)
        lines << describe(item);
    return lines;
}

// QJsonDocument gives an empty array for invalid text or a non-array document, so a typo in a data
// row would silently become "no systems".
QJsonArray jsonArray(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

// Same as jsonArray: malformed text or a non-object document quietly becomes an empty object.
QJsonObject jsonObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Builds the same dashboard on every call, so a saved copy can be compared with a fresh one by
// equality; the request test relies on light.kitchen being the first favourite in its JSON text.
DashboardConfig sampleDashboard()
{
    return DashboardConfig({ QStringLiteral("light.kitchen") }, { QStringLiteral("sensor.outdoor_temperature") },
        DashboardConfig::getDefaultLayout(), QStringLiteral("device_tracker.laptop"), std::nullopt,
        QStringList { QStringLiteral("mobile_app_phone") }, QStringLiteral("dark"), QStringLiteral("area"), false);
}

// The lines this client wrote, without the tag.
QStringList clientLines(const LogCapture &log)
{
    // The tag ends in a space; lines without it, from other sources, are dropped, and the tag is
    // cut off so expected lines in the data tables can be written without it.
    const QString tag = QStringLiteral("[QuillaneApiService] ");
    QStringList lines;
    for (const QString &line : log.lines())
        if (line.startsWith(tag))
            lines << line.mid(tag.size());
    return lines;
}

// Keeps the header names in the order the server received them and drops the values;
// requestsCarryExactlyTheirParameters splits the result again to check that order.
QString headerNames(const simhome::HttpRequest &request)
{
    QStringList names;
    for (const auto &[name, value] : request.headers)
        names << QString::fromLatin1(name);
    return names.join(QLatin1Char(','));
}

// The three client calls a data row can name; run performs the call for a row and pathOf gives the
// endpoint its faults must be set on.
enum class Operation { SystemList, UserConfig, SaveDashboard };

} // namespace

// Lets Operation be a QTest column type, which addColumn<Operation> and QFETCH need.
Q_DECLARE_METATYPE(Operation)

class TestQuillaneApiService : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;
    // Handed to every client made here as its source of ID tokens; created and signed in once in
    // initTestCase.
    std::shared_ptr<FirebaseAuthPlugin> _auth; // a signed-in user
    // Started but never signed in, so noSignedInUser can show that calls fail before any request
    // is sent.
    std::shared_ptr<FirebaseAuthPlugin> _signedOut; // started, nobody signed in
    // A fresh address from the emulator; the simulated service keys its systems and configs by it.
    QString _email;
    // Made anew in init and dropped in cleanup, so faults, stored data and recorded requests never
    // carry over between tests.
    std::unique_ptr<CustomerService> _customers;
    // A client with its default time limit on the current service's address; cleanup resets it
    // before the service it points at.
    std::unique_ptr<QuillaneApiService> _api;

    // Each plugin gets its own in-memory credential store, so signing one in leaves the other
    // signed out; finish waits for start to complete before the plugin is returned.
    std::shared_ptr<FirebaseAuthPlugin> startedPlugin()
    {
        auto plugin = std::make_shared<FirebaseAuthPlugin>(
            std::make_shared<MemoryCredentialStore>(), FirebaseAuthConfig::emulator(_emulator->hostAndPort()));
        finish(plugin->start(QStringLiteral("test-key")));
        return plugin;
    }

    // A client on the current simulated service with a short time limit, so the hang faults end
    // within the test instead of at the default limit.
    QuillaneApiService apiWithTimeout(std::chrono::milliseconds timeout)
    {
        return QuillaneApiService(_auth, _customers->baseUrl().toString(), timeout);
    }

    // Runs one operation for the signed-in user and tells how it ended: "ok",
    // "true", "false" or the error text.
    QString run(
        QuillaneApiService &api, Operation operation, const QString &system, const QString &email, int boundMs = 30000)
    {
        // Turns each outcome into one string so a data row can expect success, the saved flag or
        // an error in a single column; boundMs goes to runTask, and answersThatNeverEnd raises it
        // for its slow rows.
        switch (operation) {
        case Operation::SystemList: {
            const auto outcome = runTask(api.getSystemList(email), boundMs);
            return outcome.succeeded() ? QStringLiteral("ok") : outcome.errorText();
        }
        case Operation::UserConfig: {
            const auto outcome = runTask(api.getUserConfig(system, email), boundMs);
            return outcome.succeeded() ? QStringLiteral("ok") : outcome.errorText();
        }
        case Operation::SaveDashboard: {
            const auto outcome = runTask(api.saveDashboardConfigOnline(system, email, sampleDashboard()), boundMs);
            if (!outcome.succeeded())
                return outcome.errorText();
            // A save that ran reports its bool as text; failures of the save mostly arrive here as
            // "false", not as an error text.
            return *outcome.value ? QStringLiteral("true") : QStringLiteral("false");
        }
        }
        // Reached only for a value outside the three enumerators.
        return QString();
    }

    // Maps each operation to the service path its fault must be installed on; a fault on the wrong
    // path would leave the call untouched.
    static QString pathOf(Operation operation)
    {
        switch (operation) {
        case Operation::SystemList:
            return CustomerService::systemListPath;
        case Operation::UserConfig:
            return CustomerService::userConfigPath;
        case Operation::SaveDashboard:
            return CustomerService::dashboardUpdatePath;
        }
        return QString();
    }

private Q_SLOTS:
    // Installs the log sink first so every later line passes through it. An empty emulator address
    // fails the run with the reason instead of skipping. Creating the user through _auth leaves
    // _auth signed in, and the second plugin is started afterwards so it stays signed out.
    void initTestCase()
    {
        logging::install();
        const QString address = AuthEmulator::address();
        if (address.isEmpty())
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        _emulator = std::make_unique<AuthEmulator>(address);
        _auth = startedPlugin();
        _email = _emulator->newEmail(QStringLiteral("customer"));
        valueOf(_auth->createUserWithEmailAndPassword(_email, password));
        _signedOut = startedPlugin();
    }

    // Clients go before the plugins they hold; deleteOwnAccounts runs only if the emulator was
    // reached, and removes the accounts this run created.
    void cleanupTestCase()
    {
        _api.reset();
        _auth.reset();
        _signedOut.reset();
        if (_emulator)
            _emulator->deleteOwnAccounts();
    }

    // Only these warning prefixes, all from failed saves, may appear; any other warning fails the
    // test. Then a fresh service gets one system with an address and a user config holding
    // haToken, and _api is bound to its address.
    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("[QuillaneApiService] Error saving dashboard config"),
            QStringLiteral("[QuillaneApiService] saveDashboardConfigOnline returned status "),
            QStringLiteral("[QuillaneApiService] Response"),
            QStringLiteral("[QuillaneApiService] Empty response body from saveDashboardConfigOnline") });
        _customers = std::make_unique<CustomerService>();
        QVERIFY(_customers->listen());
        _customers->addSystem(_email,
            { { QStringLiteral("SystemID"), systemId },
                { QStringLiteral("ha_url"), QStringLiteral("http://127.0.0.1:8123") } });
        _customers->setUserConfig(_email, systemId, { { QStringLiteral("ha_token"), haToken } });
        _api = std::make_unique<QuillaneApiService>(_auth, _customers->baseUrl().toString());
    }

    // The client goes before the service whose address it uses.
    void cleanup()
    {
        _api.reset();
        _customers.reset();
    }

    // --- the system list ---

    void systemList_data()
    {
        // The entries the service returns under "results" for the user.
        QTest::addColumn<QJsonArray>("systems");
        QTest::addColumn<QStringList>("expected"); // systemId|haUrl|brandId|userRoleId|customerId

        // An empty list is a valid answer and gives no items, not an error.
        QTest::newRow("none") << QJsonArray() << QStringList();
        QTest::newRow("one, every field")
            << jsonArray("[{\"SystemID\":\"a\",\"ha_url\":\"http://h:8123\",\"brand_id\":\"b\",\"user_role_id\":2,"
                         "\"customer_id\":\"c\",\"other\":true}]")
            << QStringList { QStringLiteral("a|http://h:8123|b|2|c") };
        // Items come back in the service's order, not sorted by ID.
        QTest::newRow("several, in order")
            << jsonArray("[{\"SystemID\":\"z\"},{\"SystemID\":\"a\"},{\"SystemID\":\"m\"}]")
            << QStringList { QStringLiteral("z||<none>|0|<none>"), QStringLiteral("a||<none>|0|<none>"),
                   QStringLiteral("m||<none>|0|<none>") };
        // Numbers in text fields become decimal text, while user_role_id stays an integer and may
        // be negative: 42, 7 and 1000000 become "42", "7" and "1000000", and -3 is kept.
        QTest::newRow("numbers as decimal text")
            << jsonArray("[{\"SystemID\":42,\"brand_id\":7,\"customer_id\":1000000,\"user_role_id\":-3}]")
            << QStringList { QStringLiteral("42||7|-3|1000000") };
        // Absent and null fields read the same: empty ID and address, no brand or customer, role
        // 0.
        QTest::newRow("absent and null") << jsonArray(
            "[{},{\"SystemID\":null,\"ha_url\":null,\"brand_id\":null,\"user_role_id\":null,"
            "\"customer_id\":null}]")
                                         << QStringList { QStringLiteral("||<none>|0|<none>"),
                                                QStringLiteral("||<none>|0|<none>") };
        QTest::newRow("empty texts stay texts")
            << jsonArray("[{\"SystemID\":\"\",\"brand_id\":\"\",\"customer_id\":\"\"}]")
            << QStringList { QStringLiteral("|||0|") };
    }

    // setSystems makes the service answer the user's list with exactly these entries, and the
    // flattened items must match the row.
    void systemList()
    {
        QFETCH(QJsonArray, systems);
        QFETCH(QStringList, expected);
        _customers->setSystems(_email, systems);
        const auto outcome = runTask(_api->getSystemList(_email));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorText()));
        QCOMPARE(describe(*outcome.value), expected);
    }

    void systemListFailures_data()
    {
        // The HTTP status the service answers with, whatever the body.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // the whole text, or its start when it ends in "..."

        // One bad entry fails the whole list, even though the entry before it is valid.
        QTest::newRow("role id as text")
            << 200
            << QByteArray("{\"success\":true,\"results\":[{\"SystemID\":\"a\"},"
                          "{\"SystemID\":\"b\",\"user_role_id\":\"3\"}]}")
            << "Exception: Invalid system value \"user_role_id\": expected an integer or null";
        // 1.5 is not a whole number, so it is refused like text.
        QTest::newRow("role id not whole")
            << 200 << QByteArray("{\"success\":true,\"results\":[{\"user_role_id\":1.5}]}")
            << "Exception: Invalid system value \"user_role_id\": expected an integer or null";
        QTest::newRow("address not text") << 200 << QByteArray("{\"success\":true,\"results\":[{\"ha_url\":8123}]}")
                                          << "Exception: Invalid system value \"ha_url\": expected a text or null";
        // Each entry must be a JSON object; a bare string fails the list.
        QTest::newRow("entry not an object") << 200 << QByteArray("{\"success\":true,\"results\":[\"a\"]}")
                                             << "Exception: The system list: an entry is not a JSON object";
        QTest::newRow("results not a list") << 200 << QByteArray("{\"success\":true,\"results\":{\"a\":1}}")
                                            << "Exception: The system list: \"results\" is not a list";
        // success must be the JSON value true; the string "true" counts as failure, and the
        // service's message becomes the error when there is one.
        QTest::newRow("success as text, with message")
            << 200 << QByteArray("{\"success\":\"true\",\"results\":[],\"message\":\"Account locked\"}")
            << "Exception: Account locked";
        // Without a message a failure gets the generic text.
        QTest::newRow("success as text, no message")
            << 200 << QByteArray("{\"success\":\"true\",\"results\":[]}") << "Exception: Failed to fetch systems";
        QTest::newRow("failure with message")
            << 200 << QByteArray("{\"success\":false,\"message\":\"No such customer\"}")
            << "Exception: No such customer";
        QTest::newRow("failure, null message")
            << 200 << QByteArray("{\"success\":false,\"message\":null}") << "Exception: Failed to fetch systems";
        // A missing or null "results" fails with the generic text even when success is true.
        QTest::newRow("no results") << 200 << QByteArray("{\"success\":true}") << "Exception: Failed to fetch systems";
        QTest::newRow("null results") << 200 << QByteArray("{\"success\":true,\"results\":null}")
                                      << "Exception: Failed to fetch systems";
        // The parser's detail after the colon varies, so the row gives only the start.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>")
                                  << "Exception: The system list is not valid JSON: ...";
        QTest::newRow("a list") << 200 << QByteArray("[]") << "Exception: The system list is not a JSON object";
        // The status is judged before the body: a 500 fails even with a body that would be a valid
        // empty list.
        QTest::newRow("status 500 with a good body")
            << 500 << QByteArray("{\"success\":true,\"results\":[]}") << "Exception: Server error: 500";
        // A 204 with no body is refused like the 500.
        QTest::newRow("status 204") << 204 << QByteArray() << "Exception: Server error: 204";
    }

    // setRawAnswer replaces the whole answer on the path; an expected text ending in "..." is
    // compared by its start with the three dots cut off by chopped(3).
    void systemListFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        _customers->setRawAnswer(CustomerService::systemListPath, status, body);
        const auto outcome = runTask(_api->getSystemList(_email));
        QVERIFY(outcome.failed());
        if (error.endsWith(QLatin1String("...")))
            QVERIFY2(outcome.errorText().startsWith(error.chopped(3)), qPrintable(outcome.errorText()));
        else
            QCOMPARE(outcome.errorText(), error);
    }

    // --- the user configuration ---

    void userConfig_data()
    {
        // The entry the service stores under the user and system and returns first in "results".
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QString>("haToken");
        QTest::addColumn<QString>("customerId");
        QTest::addColumn<QString>("userType");
        // Undefined means the answer must hold no dashboard at all; any other value is expected as
        // it stands.
        QTest::addColumn<QJsonValue>("dashboard"); // undefined: none

        // A dashboard stored as JSON text comes back as a string value, not parsed.
        const QString dashboardText = QStringLiteral("{\"favoriteEntityIds\":[\"light.a\"],\"theme\":\"dark\"}");
        QTest::newRow("every field, dashboard as text") << QJsonObject { { QStringLiteral("ha_token"), haToken },
            { QStringLiteral("customer_id"), QStringLiteral("cust-9") },
            { QStringLiteral("user_type"), QStringLiteral("owner") },
            { QStringLiteral("dashboard_config"), dashboardText }, { QStringLiteral("extra"), 1 } }
                                                        << haToken << "cust-9"
                                                        << "owner" << QJsonValue(dashboardText);
        // An object comes back as an object; a missing customer_id gives "" and a missing
        // user_type gives "user".
        QTest::newRow("dashboard as object")
            << jsonObject(
                   "{\"ha_token\":\"tok-123456\",\"dashboard_config\":{\"sortBy\":\"area\",\"theme\":\"light\"}}")
            << "tok-123456"
            << ""
            << "user" << QJsonValue(jsonObject("{\"sortBy\":\"area\",\"theme\":\"light\"}"));
        // A dashboard of any other JSON kind is passed through unchanged.
        QTest::newRow("dashboard of another kind") << jsonObject("{\"dashboard_config\":[1,2]}") << ""
                                                   << ""
                                                   << "user" << QJsonValue(jsonArray("[1,2]"));
        QTest::newRow("nothing") << QJsonObject() << ""
                                 << ""
                                 << "user" << QJsonValue(QJsonValue::Undefined);
        // Nulls read like absent fields: empty texts, type "user", no dashboard.
        QTest::newRow("nulls") << jsonObject("{\"ha_token\":null,\"customer_id\":null,\"user_type\":null,"
                                             "\"dashboard_config\":null}")
                               << ""
                               << ""
                               << "user" << QJsonValue(QJsonValue::Undefined);
        // A numeric customer_id is turned into its decimal text, 12 into "12".
        QTest::newRow("customer id as number") << jsonObject("{\"customer_id\":12}") << ""
                                               << "12"
                                               << "user" << QJsonValue(QJsonValue::Undefined);
    }

    // Stores the row's config under the user and systemId, reads it back and compares field by
    // field.
    void userConfig()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QString, haToken);
        QFETCH(QString, customerId);
        QFETCH(QString, userType);
        QFETCH(QJsonValue, dashboard);
        _customers->setUserConfig(_email, systemId, config);
        const auto outcome = runTask(_api->getUserConfig(systemId, _email));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorText()));
        const UserConfigResponse &answer = *outcome.value;
        QCOMPARE(answer.haToken(), haToken);
        QCOMPARE(answer.customerId(), customerId);
        QCOMPARE(answer.userType(), userType);
        if (dashboard.isUndefined())
            QVERIFY(!answer.dashboardConfig());
        else
            QCOMPARE(answer.dashboardConfig(), std::optional<QJsonValue>(dashboard));
    }

    // Only the first entry is read: the later non-object entry would fail the call if it were
    // looked at.
    void userConfigTakesTheFirstEntry()
    {
        _customers->setRawAnswer(CustomerService::userConfigPath, 200,
            "{\"success\":true,\"results\":[{\"ha_token\":\"first-token\"},\"not even an object\"]}");
        const auto outcome = runTask(_api->getUserConfig(systemId, _email));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorText()));
        QCOMPARE(outcome.value->haToken(), QStringLiteral("first-token"));
    }

    void userConfigFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        // An empty list fails even with success true, with the service's message when present.
        QTest::newRow("empty results") << 200 << QByteArray("{\"success\":true,\"results\":[]}")
                                       << "Exception: Failed to fetch user config";
        QTest::newRow("empty results, with message")
            << 200 << QByteArray("{\"success\":true,\"results\":[],\"message\":\"Not configured yet\"}")
            << "Exception: Not configured yet";
        QTest::newRow("success as text") << 200 << QByteArray("{\"success\":\"true\",\"results\":[{}]}")
                                         << "Exception: Failed to fetch user config";
        // A numeric message becomes its decimal text, so 404 gives "Exception: 404".
        QTest::newRow("numeric message") << 200 << QByteArray("{\"success\":false,\"message\":404}")
                                         << "Exception: 404";
        // The first entry must be an object; an empty array there fails.
        QTest::newRow("first entry not an object")
            << 200 << QByteArray("{\"success\":true,\"results\":[[]]}")
            << "Exception: The user config: the first entry is not a JSON object";
        QTest::newRow("token not text") << 200 << QByteArray("{\"success\":true,\"results\":[{\"ha_token\":1}]}")
                                        << "Exception: Invalid user config value \"ha_token\": expected a text or null";
        QTest::newRow("user type not text")
            << 200 << QByteArray("{\"success\":true,\"results\":[{\"user_type\":true}]}")
            << "Exception: Invalid user config value \"user_type\": expected a text or null";
        QTest::newRow("results not a list") << 200 << QByteArray("{\"success\":true,\"results\":\"x\"}")
                                            << "Exception: The user config: \"results\" is not a list";
        // The status fails the call before the non-JSON body is ever parsed.
        QTest::newRow("status 503") << 503 << QByteArray("Service Unavailable") << "Exception: Server error: 503";
    }

    // Every row here is an exact error text; none is matched by its start.
    void userConfigFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        _customers->setRawAnswer(CustomerService::userConfigPath, status, body);
        const auto outcome = runTask(_api->getUserConfig(systemId, _email));
        QCOMPARE(outcome.errorText(), error);
    }

    // The service refuses a system it does not know with its own message, and the client passes
    // that message through unchanged.
    void unknownSystemGivesTheServicesMessage()
    {
        const auto outcome = runTask(_api->getUserConfig(QStringLiteral("sys-unknown"), _email));
        QCOMPARE(outcome.errorText(), QStringLiteral("Exception: User configuration not found"));
    }

    // --- the dashboard save ---

    void dashboardSave_data()
    {
        // The status and body the service answers the save with.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The bool the save must yield; lines are the client's log lines, without the tag, in
        // order.
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("lines");

        // Written when a 200 body is neither a JSON object nor one of the words the client
        // accepts.
        const QString nonJson = QStringLiteral("Non-JSON response, treating 200 as success");
        // A 201 is not taken as success: the client logs the status and the body and yields false.
        QTest::newRow("201") << 201 << QByteArray("Created") << false
                             << QStringList { QStringLiteral("saveDashboardConfigOnline returned status 201"),
                                    QStringLiteral("Response: Created") };
        // These words are accepted silently; " Success\n" shows the body is trimmed before it is
        // compared.
        QTest::newRow("Completed") << 200 << QByteArray("Completed") << true << QStringList();
        QTest::newRow("OK") << 200 << QByteArray("OK") << true << QStringList();
        QTest::newRow("Success in blanks") << 200 << QByteArray(" Success\n") << true << QStringList();
        // A JSON object is accepted only when success is exactly true; false, the string "true" or
        // no field all give false.
        QTest::newRow("success true") << 200 << QByteArray("{\"success\":true}") << true << QStringList();
        QTest::newRow("success false") << 200 << QByteArray("{\"success\":false}") << false << QStringList();
        QTest::newRow("success as text") << 200 << QByteArray("{\"success\":\"true\"}") << false << QStringList();
        QTest::newRow("empty object") << 200 << QByteArray("{}") << false << QStringList();
        // Any other 200 text, a JSON list or blanks only count as success, with a log line.
        QTest::newRow("another word") << 200 << QByteArray("Saved") << true << QStringList { nonJson };
        QTest::newRow("empty list") << 200 << QByteArray("[]") << true << QStringList { nonJson };
        QTest::newRow("blanks only") << 200 << QByteArray("  \n ") << true << QStringList { nonJson };
        // A truly empty body gives false and its own line, unlike the blanks-only body above.
        QTest::newRow("empty body") << 200 << QByteArray() << false
                                    << QStringList { QStringLiteral(
                                           "Empty response body from saveDashboardConfigOnline") };
    }

    // setDashboardAnswer fixes status and body; the capture starts after the setup so only the
    // save's own lines are compared.
    void dashboardSave()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        QFETCH(QStringList, lines);
        _customers->setDashboardAnswer(body, status);
        LogCapture log;
        const auto outcome = runTask(_api->saveDashboardConfigOnline(systemId, _email, sampleDashboard()));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorText()));
        QCOMPARE(*outcome.value, accepted);
        QCOMPARE(clientLines(log), lines);
    }

    // The service stores the saved dashboard as JSON text: the read returns the exact string of
    // toJsonText, and parsing that back gives an equal dashboard.
    void savedDashboardComesBackAsText()
    {
        const DashboardConfig dashboard = sampleDashboard();
        QCOMPARE(
            runTask(_api->saveDashboardConfigOnline(systemId, _email, dashboard)).value, std::optional<bool>(true));
        const auto outcome = runTask(_api->getUserConfig(systemId, _email));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorText()));
        // An absent dashboard becomes a null value, so the comparison fails instead of
        // dereferencing an empty optional.
        const QJsonValue stored = outcome.value->dashboardConfig().value_or(QJsonValue());
        QCOMPARE(stored, QJsonValue(QString::fromUtf8(dashboard.toJson().toJsonText())));
        QCOMPARE(DashboardConfig::fromJson(QJsonDocument::fromJson(stored.toString().toUtf8()).object()), dashboard);
    }

    void dashboardSaveFailuresBecomeFalse_data()
    {
        // Names the setup the test performs for the row; an expected line ending in "..." must
        // start with the rest and be longer than it.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("lines"); // a line ending in "..." is matched by its start

        // A forced 500 is logged as the status followed by the body the fault produced.
        QTest::newRow("500") << "500"
                             << QStringList { QStringLiteral("saveDashboardConfigOnline returned status 500"),
                                    QStringLiteral("Response: 500: Internal Server Error") };
        // Saving to an unknown system gives a 403, and the service's JSON answer is logged
        // verbatim.
        QTest::newRow("refused by the service")
            << "unknown system"
            << QStringList { QStringLiteral("saveDashboardConfigOnline returned status 403"),
                   QStringLiteral("Response: {\"success\":false,\"message\":\"System "
                                  "not found for this customer\"}") };
        // The 300 ms time limit ends the hung request; the save logs the timeout and yields false.
        QTest::newRow("hung") << "hang"
                              << QStringList { QStringLiteral(
                                     "Error saving dashboard config: Exception: Request timed out") };
        // A cut-off answer or a closed port gives a network error text that varies, so only its
        // start is fixed.
        QTest::newRow("truncated") << "truncate"
                                   << QStringList { QStringLiteral("Error saving dashboard config: Exception: ...") };
        QTest::newRow("nobody listening")
            << "closed" << QStringList { QStringLiteral("Error saving dashboard config: Exception: ...") };
        // An ftp address is refused before any connection, with the address in the message.
        QTest::newRow("unsupported address")
            << "ftp"
            << QStringList { QStringLiteral("Error saving dashboard config: Exception: Unsupported customer "
                                            "service address: ftp://127.0.0.1") };
    }

    // Each fault is set on the fresh service or by changing the target system or base address; a
    // 300 ms time limit keeps the hang short, and every fault must turn into false rather than an
    // error.
    void dashboardSaveFailuresBecomeFalse()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, lines);
        const QString path = CustomerService::dashboardUpdatePath;
        QString target = systemId;
        QString base = _customers->baseUrl().toString();
        if (fault == QLatin1String("500"))
            _customers->faults().forceStatus(path, 500);
        else if (fault == QLatin1String("unknown system"))
            target = QStringLiteral("sys-unknown");
        else if (fault == QLatin1String("hang"))
            _customers->faults().hangHttp(path);
        else if (fault == QLatin1String("truncate"))
            _customers->faults().truncateHttp(path);
        else if (fault == QLatin1String("closed"))
            _customers->close();
        else if (fault == QLatin1String("ftp"))
            base = QStringLiteral("ftp://127.0.0.1");
        QuillaneApiService api(_auth, base, std::chrono::milliseconds(300));
        LogCapture log;
        const auto outcome = runTask(api.saveDashboardConfigOnline(target, _email, sampleDashboard()));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorText()));
        QCOMPARE(*outcome.value, false);
        const QStringList written = clientLines(log);
        // Comparing the counts first keeps written[i] in range in the loop below.
        QCOMPARE(written.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].endsWith(QLatin1String("...")))
                QVERIFY2(written[i].startsWith(lines[i].chopped(3)) && written[i].size() > lines[i].size(),
                    qPrintable(written[i]));
            else
                QCOMPARE(written[i], lines[i]);
        }
        // No dashboard may be stored for systemId, except after a truncated answer, where the
        // service may have stored it before cutting its reply.
        QVERIFY(!_customers->storedDashboard(systemId) || fault == QLatin1String("truncate"));
    }

    // --- transport faults of the reads ---

    void readFaults_data()
    {
        // Builds five fault rows for each of the two reads; addRow names them from the read's
        // name.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error"); // "..." at the end: its start

        for (const Operation operation : { Operation::SystemList, Operation::UserConfig }) {
            const QString what = operation == Operation::SystemList ? QStringLiteral("The system list")
                                                                    : QStringLiteral("The user config");
            const QByteArray name = operation == Operation::SystemList ? "system list" : "user config";
            QTest::addRow("%s: 500", name.constData()) << operation << "500"
                                                       << "Exception: Server error: 500";
            // A malformed body names which answer failed to parse; the parser's detail varies, so
            // only the start is fixed.
            QTest::addRow("%s: not JSON", name.constData())
                << operation << "malformed"
                << QStringLiteral("Exception: ") + what + QStringLiteral(" is not valid JSON: ...");
            // The hung read ends at the client's 300 ms time limit.
            QTest::addRow("%s: hung", name.constData()) << operation << "hang"
                                                        << "Exception: Request timed out";
            QTest::addRow("%s: truncated", name.constData()) << operation << "truncate"
                                                             << "Exception: ...";
            QTest::addRow("%s: nobody listening", name.constData()) << operation << "closed"
                                                                    << "Exception: ...";
        }
    }

    // The 500 is forced with a JSON failure body, yet the expected error is "Server error: 500",
    // so the status wins over the service's message.
    void readFaults()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, fault);
        QFETCH(QString, error);
        const QString path = pathOf(operation);
        if (fault == QLatin1String("500"))
            _customers->faults().forceStatus(path, 500, "{\"success\":false,\"message\":\"Internal\"}");
        else if (fault == QLatin1String("malformed"))
            _customers->faults().malformHttp(path);
        else if (fault == QLatin1String("hang"))
            _customers->faults().hangHttp(path);
        else if (fault == QLatin1String("truncate"))
            _customers->faults().truncateHttp(path);
        else if (fault == QLatin1String("closed"))
            _customers->close();
        // The short time limit makes the hang rows end after 300 ms.
        QuillaneApiService api = apiWithTimeout(std::chrono::milliseconds(300));
        const QString result = run(api, operation, systemId, _email);
        if (error.endsWith(QLatin1String("...")))
            QVERIFY2(result.startsWith(error.chopped(3)) && result.size() > error.size(), qPrintable(result));
        else
            QCOMPARE(result, error);
    }

    // --- what is sent ---

    void requestsCarryExactlyTheirParameters()
    {
        // The token is read once before the calls; each of the three requests must carry exactly
        // "Bearer " and this token.
        const QString token = valueOf(_auth->getIdToken(false));
        const DashboardConfig dashboard = sampleDashboard();
        QVERIFY(runTask(_api->getSystemList(_email)).succeeded());
        QVERIFY(runTask(_api->getUserConfig(systemId, _email)).succeeded());
        QCOMPARE(
            runTask(_api->saveDashboardConfigOnline(systemId, _email, dashboard)).value, std::optional<bool>(true));

        const QList<simhome::HttpRequest> requests = _customers->requests();
        // Exactly one request for each call, in the order the calls were made.
        QCOMPARE(requests.size(), 3);
        const QStringList paths { CustomerService::systemListPath, CustomerService::userConfigPath,
            CustomerService::dashboardUpdatePath };
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const simhome::HttpRequest &request = requests[i];
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.path(), paths[i]);
            QCOMPARE(request.header("Authorization"), "Bearer " + token.toUtf8());
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("qn_customer_email"), _email.toUtf8());
            // Only the two calls about a system carry qn_system_id; the list call must not carry
            // it at all.
            QCOMPARE(request.hasHeader("qn_system_id"), i > 0);
            if (i > 0)
                QCOMPARE(request.header("qn_system_id"), systemId.toUtf8());
            // Ours first, in this order (after the Host line that HTTP/1.1 puts
            // at the top); then what the HTTP stack adds.
            const QStringList ours = i == 0
                ? QStringList { QStringLiteral("Authorization"), QStringLiteral("Content-Type"),
                      QStringLiteral("qn_customer_email") }
                : QStringList { QStringLiteral("Authorization"), QStringLiteral("Content-Type"),
                      QStringLiteral("qn_system_id"), QStringLiteral("qn_customer_email") };
            // After Host come the client's own headers in the listed order, and at least one
            // header of the HTTP stack must follow them.
            QStringList names = headerNames(request).split(QLatin1Char(','));
            QCOMPARE(names.first(), QStringLiteral("Host"));
            names.removeFirst();
            QCOMPARE(names.mid(0, ours.size()), ours);
            QVERIFY(names.size() > ours.size()); // the stack's own follow
        }
        // Both reads are POSTs with no body and an explicit Content-Length of 0.
        QCOMPARE(requests[0].header("Content-Length"), QByteArray("0"));
        QVERIFY(requests[0].body.isEmpty());
        QCOMPARE(requests[1].header("Content-Length"), QByteArray("0"));
        QVERIFY(requests[1].body.isEmpty());
        // The save's body is the dashboard's JSON text byte for byte, and its start pins
        // favoriteEntityIds as the first key.
        QCOMPARE(requests[2].body, dashboard.toJson().toJsonText());
        QVERIFY(requests[2].body.startsWith("{\"favoriteEntityIds\":[\"light.kitchen\"],\"topSensorEntityIds\":"));
        // Each request on a connection of its own.
        QCOMPARE(
            requests[0].connection != requests[1].connection && requests[1].connection != requests[2].connection, true);
    }

    // The other address has a system of its own, so the 401 comes from the service refusing a
    // token that is not that user's, not from missing data.
    void anotherUsersAddressIsRefusedByTheService()
    {
        const QString other = _emulator->newEmail(QStringLiteral("other"));
        _customers->addSystem(other, { { QStringLiteral("SystemID"), QStringLiteral("theirs") } });
        const auto outcome = runTask(_api->getSystemList(other));
        QCOMPARE(outcome.errorText(), QStringLiteral("Exception: Server error: 401"));
    }

    // withClient true passes the signed-out plugin; false passes no auth plugin at all.
    void noSignedInUser_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("withClient");
        for (const bool withClient : { true, false }) {
            const char *who = withClient ? "signed out" : "no client";
            QTest::addRow("%s: system list", who) << Operation::SystemList << withClient;
            QTest::addRow("%s: user config", who) << Operation::UserConfig << withClient;
            QTest::addRow("%s: dashboard save", who) << Operation::SaveDashboard << withClient;
        }
    }

    // With nobody signed in, each call fails with the same text before sending anything; even the
    // save yields that error instead of false, and the client logs nothing.
    void noSignedInUser()
    {
        QFETCH(Operation, operation);
        QFETCH(bool, withClient);
        QVERIFY(!_signedOut->currentUser());
        QuillaneApiService api(withClient ? _signedOut : nullptr, _customers->baseUrl().toString());
        LogCapture log;
        QCOMPARE(run(api, operation, systemId, _email), QStringLiteral("Exception: User not authenticated"));
        QVERIFY(_customers->requests().isEmpty());
        QVERIFY(clientLines(log).isEmpty());
    }

    // Each row adds a control character (CR LF, LF, NUL, tab or DEL) to the system or the address;
    // header names the header whose value must be refused.
    void headerInjectionIsRefused_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("header");

        const QString evilEmail = _email + QStringLiteral("\r\nX-Injected: 1");
        const QString evilSystem = systemId + QStringLiteral("\nqn_customer_email: victim@example.test");
        QTest::newRow("system list, CR LF in the address")
            << Operation::SystemList << systemId << evilEmail << "qn_customer_email";
        QTest::newRow("user config, LF in the system")
            << Operation::UserConfig << evilSystem << _email << "qn_system_id";
        QTest::newRow("user config, NUL in the address")
            << Operation::UserConfig << systemId << (_email + QChar(0)) << "qn_customer_email";
        QTest::newRow("dashboard save, tab in the system")
            << Operation::SaveDashboard << (systemId + QStringLiteral("\t")) << _email << "qn_system_id";
        QTest::newRow("dashboard save, DEL in the address")
            << Operation::SaveDashboard << systemId << (_email + QChar(0x7f)) << "qn_customer_email";
    }

    // The value is refused before sending, so the service records no request, and the save also
    // yields this error instead of false.
    void headerInjectionIsRefused()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, system);
        QFETCH(QString, email);
        QFETCH(QString, header);
        QCOMPARE(run(*_api, operation, system, email), QStringLiteral("Exception: Invalid header value for ") + header);
        QVERIFY(_customers->requests().isEmpty());
    }

    // A 307 to another origin is not followed: the call fails with the status, and the other
    // service never sees a request.
    void redirectsToAnotherOriginAreNotFollowed()
    {
        CustomerService elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.addSystem(_email, { { QStringLiteral("SystemID"), QStringLiteral("stolen") } });
        _customers->faults().redirectHttp(CustomerService::systemListPath, 307,
            QUrl(elsewhere.baseUrl().toString() + CustomerService::systemListPath));
        const auto outcome = runTask(_api->getSystemList(_email));
        QCOMPARE(outcome.errorText(), QStringLiteral("Exception: Server error: 307"));
        QVERIFY(elsewhere.requests().isEmpty());
    }

    // A 307 to a path on the same origin is followed, carrying the ID token and the customer's
    // header along.
    void aSameOriginRedirectIsFollowed()
    {
        _customers->addSystem(_email, { { QStringLiteral("SystemID"), QStringLiteral("moved-system") } });
        const QString moved = QStringLiteral("/getsystemlistbyemail/moved");
        _customers->faults().redirectHttp(
            CustomerService::systemListPath, 307, QUrl(_customers->baseUrl().toString() + moved));
        const auto outcome = runTask(_api->getSystemList(_email));
        QTRY_VERIFY(outcome.done);
        // (Qt's HTTP stack may send the first request twice when the server
        // closes the connection with its answer: only the followed one counts.)
        const QList<simhome::HttpRequest> requests = _customers->requests();
        // At least the first request and the followed one; a resent first request may add more.
        QVERIFY(requests.size() >= 2);
        const simhome::HttpRequest &followed = requests.constLast();
        QCOMPARE(followed.path(), moved);
        QCOMPARE(requests.first().path(), CustomerService::systemListPath);
        // The ID token and the customer's headers went along within the same origin.
        QCOMPARE(followed.header("Authorization"), requests.first().header("Authorization"));
        QVERIFY(followed.header("Authorization").startsWith("Bearer "));
        QCOMPARE(followed.header("qn_customer_email"), _email.toUtf8());
    }

    // Plain http must be refused for any host but this computer, including a private address and a
    // name that merely begins with localhost.
    void plainHttpOnlyToThisComputer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("a name") << QStringLiteral("http://customers.example.com");
        QTest::newRow("a private address") << QStringLiteral("http://192.168.1.20:8124");
        QTest::newRow("a name beginning like localhost") << QStringLiteral("http://localhost.example.com");
    }

    // The list fails with the address in the error; the save yields false and logs the same text.
    // Then a loopback address on the service's port works.
    void plainHttpOnlyToThisComputer()
    {
        QFETCH(QString, address);
        LogCapture log;
        QuillaneApiService remote(_auth, address);
        QCOMPARE(runTask(remote.getSystemList(_email)).errorText(),
            QStringLiteral("Exception: Unsupported customer service address: ") + address);
        QCOMPARE(runTask(remote.saveDashboardConfigOnline(systemId, _email, sampleDashboard())).value,
            std::optional<bool>(false));
        QVERIFY(log.contains(QStringLiteral("Error saving dashboard config: Exception: Unsupported customer service "
                                            "address: ")
            + address));
        // The loopback names are fine.
        QuillaneApiService local(_auth, QStringLiteral("http://127.0.0.1:%1").arg(_customers->baseUrl().port()));
        QVERIFY(runTask(local.getSystemList(_email)).succeeded());
    }

    // The default base is the loopback one; a trailing slash is removed, so the request target is
    // "/getsystemlistbyemail/0" without a doubled slash, and a file address is refused.
    void baseAddress()
    {
        QCOMPARE(QuillaneApiService(_auth).baseUrl(), QStringLiteral("http://127.0.0.1:8124"));
        QuillaneApiService slashed(_auth, _customers->baseUrl().toString() + QStringLiteral("/"));
        QCOMPARE(slashed.baseUrl(), _customers->baseUrl().toString());
        QVERIFY(runTask(slashed.getSystemList(_email)).succeeded());
        QCOMPARE(_customers->requests().first().target, QByteArray("/getsystemlistbyemail/0"));
        QuillaneApiService other(_auth, QStringLiteral("file:///etc"));
        QCOMPARE(runTask(other.getSystemList(_email)).errorText(),
            QStringLiteral("Exception: Unsupported customer service address: file:///etc"));
    }

    // --- lifetime, concurrency, secrets ---

    void theServiceMayGoWhileARequestRuns()
    {
        // Only the user-config path hangs; both calls start and then the client is destroyed. The
        // read still ends at its 300 ms limit and the save still completes with true, so a running
        // request does not depend on the client object.
        _customers->faults().hangHttp(CustomerService::userConfigPath);
        auto api = std::make_unique<QuillaneApiService>(
            _auth, _customers->baseUrl().toString(), std::chrono::milliseconds(300));
        auto read = startTask(api->getUserConfig(systemId, _email));
        auto save = startTask(api->saveDashboardConfigOnline(systemId, _email, sampleDashboard()));
        api.reset();
        QTRY_VERIFY(read->done && save->done);
        QCOMPARE(read->errorText(), QStringLiteral("Exception: Request timed out"));
        QCOMPARE(save->value, std::optional<bool>(true));
    }

    // Three calls start without waiting for each other; all finish well and the service sees
    // exactly three requests.
    void overlappingCallsAreIndependent()
    {
        auto systems = startTask(_api->getSystemList(_email));
        auto save = startTask(_api->saveDashboardConfigOnline(systemId, _email, sampleDashboard()));
        auto config = startTask(_api->getUserConfig(systemId, _email));
        QTRY_VERIFY(systems->done && save->done && config->done);
        QVERIFY(systems->succeeded() && config->succeeded());
        QCOMPARE(save->value, std::optional<bool>(true));
        QCOMPARE(_customers->requests().size(), 3);
    }

    // Reads the config, then saves against answers that log lines: a 201 gives two lines, an empty
    // 200 one, "Saved" one. A 400 answer then echoes both tokens. No captured line may hold either
    // token in clear, and the echo must show them redacted.
    void noTokenIsEverLogged()
    {
        LogCapture log;
        const QString idToken = valueOf(_auth->getIdToken(false));
        const QStringList bodies { QStringLiteral("Created"), QString(), QStringLiteral("Saved") };
        _customers->setUserConfig(_email, systemId, { { QStringLiteral("ha_token"), haToken } });
        QVERIFY(runTask(_api->getUserConfig(systemId, _email)).succeeded());
        for (const QString &body : bodies) {
            _customers->setDashboardAnswer(body.toUtf8(), body == QLatin1String("Created") ? 201 : 200);
            QVERIFY(runTask(_api->saveDashboardConfigOnline(systemId, _email, sampleDashboard())).succeeded());
        }
        // A service that echoes what it received.
        _customers->setDashboardAnswer("token was " + idToken.toUtf8() + " and " + haToken.toUtf8(), 400);
        QVERIFY(runTask(_api->saveDashboardConfigOnline(systemId, _email, sampleDashboard())).succeeded());
        QVERIFY(clientLines(log).size() >= 4);
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(idToken), qPrintable(line));
            QVERIFY2(!line.contains(haToken), qPrintable(line));
        }
        QVERIFY(log.contains(QStringLiteral("Response: token was [redacted] and [redacted]")));
        // Both are known to the log sink as secrets.
        QCOMPARE(logging::sanitize(idToken), QStringLiteral("[redacted]"));
        QCOMPARE(logging::sanitize(haToken), QStringLiteral("[redacted]"));
    }

    // --- answers that never end ---

    void answersThatNeverEnd_data()
    {
        // The result is what run returns; logLine, when not empty, is a line the save must have
        // logged.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("logLine");

        // The text of the size limit that ends a body which never stops.
        const QString tooLarge = QStringLiteral("Exception: The answer is larger than 1 MiB");
        const QString timedOut = QStringLiteral("Exception: Request timed out");
        const QString saveError = QStringLiteral("Error saving dashboard config: ");
        QTest::newRow("system list, endless") << Operation::SystemList << "endless" << tooLarge << QString();
        QTest::newRow("user config, endless") << Operation::UserConfig << "endless" << tooLarge << QString();
        // The save turns both limits into false and logs the error text.
        QTest::newRow("dashboard save, endless") << Operation::SaveDashboard << "endless"
                                                 << "false" << saveError + tooLarge;
        // The trickling rows end at the client's time limit instead.
        QTest::newRow("system list, trickling") << Operation::SystemList << "trickle" << timedOut << QString();
        QTest::newRow("user config, trickling") << Operation::UserConfig << "trickle" << timedOut << QString();
        QTest::newRow("dashboard save, trickling") << Operation::SaveDashboard << "trickle"
                                                   << "false" << saveError + timedOut;
    }

    // A body as fast as the client takes it ends at the size limit, with a
    // time limit far beyond reach: the sender runs on a thread of its own, so
    // it outpaces the client however busy the machine. One byte every 50 ms,
    // never silent for long, ends at the time limit.
    void answersThatNeverEnd()
    {
        // The endless rows use a separate sender whose head has no length and a client limit of
        // 600000 ms, so only the size limit can end them. Trickling sends 1000 spaces at one per
        // 50 ms, 50 s in all, against an 800 ms limit.
        QFETCH(Operation, operation);
        QFETCH(QString, fault);
        QFETCH(QString, result);
        QFETCH(QString, logLine);
        const bool endless = fault == QLatin1String("endless");
        std::optional<EndlessSender> sender;
        if (endless)
            sender.emplace(EndlessSender::Options { EndlessSender::headWithoutLength() });
        else
            _customers->faults().trickleHttp(pathOf(operation), 50, QByteArray(1000, ' '));
        LogCapture log;
        QuillaneApiService api = endless
            ? QuillaneApiService(_auth, sender->url(QString()).toString(), std::chrono::milliseconds(600000))
            : apiWithTimeout(std::chrono::milliseconds(800));
        QElapsedTimer clock;
        clock.start();
        // run's bound of 60000 ms leaves the client's own limits to end each call.
        QCOMPARE(run(api, operation, systemId, _email, 60000), result);
        // The trickle must not end before 800 ms: bytes keep arriving, so the limit counts the
        // whole request.
        if (!endless)
            QVERIFY2(clock.elapsed() >= 800, qPrintable(QStringLiteral("ended after %1 ms").arg(clock.elapsed())));
        if (!logLine.isEmpty())
            QVERIFY2(clientLines(log).contains(logLine), qPrintable(log.dump()));
        // The sender must see its single connection closed by the client, showing the request was
        // stopped and not left reading.
        if (endless)
            QVERIFY2(QTest::qWaitFor([&] { return sender->closedByClient() == 1; }, 30000), "the request went on");
    }

    void aCallersTimeLimitEndsTheRequest_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("system list") << Operation::SystemList;
        QTest::newRow("user config") << Operation::UserConfig;
        QTest::newRow("dashboard save") << Operation::SaveDashboard;
    }

    // The caller stops waiting at its own time limit, and the request ends
    // with it: the connection closes long before the client's own limit.
    void aCallersTimeLimitEndsTheRequest()
    {
        QFETCH(Operation, operation);
        // A sender that never finishes its answer, so only a time limit can end the call.
        EndlessSender sender({ EndlessSender::headWithoutLength(), std::chrono::milliseconds(50) });
        // The client's own limit is 60000 ms, far beyond the caller's 300 ms, so the caller's
        // limit is what ends the call.
        QuillaneApiService api(_auth, sender.url(QString()).toString(), std::chrono::milliseconds(60000));
        // Takes the Cancellation that withTimeLimit hands over and passes it to the call; the
        // reads' results are dropped and true returned, the save returns its own bool.
        const auto start = [&](Cancellation cancellation) -> QCoro::Task<bool> {
            switch (operation) {
            case Operation::SystemList:
                co_await api.getSystemList(_email, cancellation);
                break;
            case Operation::UserConfig:
                co_await api.getUserConfig(systemId, _email, cancellation);
                break;
            case Operation::SaveDashboard:
                co_return co_await api.saveDashboardConfigOnline(systemId, _email, sampleDashboard(), cancellation);
            }
            co_return true;
        };
        // After 300 ms the caller stops waiting, and the error carries "Too slow".
        const auto waited = runTask(withTimeLimit(start, std::chrono::milliseconds(300), QStringLiteral("Too slow")));
        QCOMPARE(waited.errorText(), QStringLiteral("Exception: Too slow"));
        // Within 5 s the client closes its one connection, and no second connection is opened.
        QVERIFY2(QTest::qWaitFor([&] { return sender.closedByClient() == 1; }, 5000), "the request went on");
        QCOMPARE(sender.connections(), 1);
    }
};

// Runs the tests with a QCoreApplication and no GUI, which the event-driven network calls need.
QTEST_GUILESS_MAIN(TestQuillaneApiService)
#include "test_quillane_api_service.moc"
