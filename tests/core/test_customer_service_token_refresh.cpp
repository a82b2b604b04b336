// A customer service that no longer takes the ID token the client still
// thinks good (401): the client asks the account service for a fresh token
// once and sends the request again; a second refusal is the failure. Against
// the simulated customer service, with a user signed in at the Auth Emulator.
#include "plugin_api/account_auth_plugin.h"
#include "providers/app_state.h"
#include "services/firebase_service.h"
#include "services/quillane_api_service.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/app_state_test_case.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QtTest>

using namespace quillane;
using simhome::CustomerService;
using namespace Qt::StringLiterals;

namespace {

// The signed-in user's authentication client, keeping the tokens it gives.
class TokenRecorder : public AccountAuthPlugin {
public:
    // Wraps the real authentication client and passes every call through to it, so the service
    // under test gets real tokens from the Auth Emulator. The test can then compare them with what
    // reached the customer service.
    explicit TokenRecorder(std::shared_ptr<AccountAuthPlugin> real)
        : _real(std::move(real))
    {
    }
    QStringList cachedTokens; // asked for without forcing a refresh
    QStringList freshTokens; // issued by a forced refresh

    AuthState currentUser() const override { return _real->currentUser(); }
    std::unique_ptr<AuthStateStream> authStateChanges() override { return _real->authStateChanges(); }
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) override
    {
        return _real->signInWithEmailAndPassword(email, password);
    }
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password) override
    {
        return _real->createUserWithEmailAndPassword(email, password);
    }
    QCoro::Task<> sendPasswordResetEmail(QString email) override { return _real->sendPasswordResetEmail(email); }
    QCoro::Task<> signOut() override { return _real->signOut(); }
    // Awaits the real client's token, then files it in one of two lists chosen by forceRefresh.
    // This lets the test tell the token on the first request (asked for without a refresh) from
    // the one on the retry (forced). If the awaited request throws, nothing is recorded.
    QCoro::Task<QString> getIdToken(bool forceRefresh) override
    {
        QCoro::Task<QString> request = _real->getIdToken(forceRefresh);
        const QString token = co_await std::move(request);
        (forceRefresh ? freshTokens : cachedTokens) << token;
        co_return token;
    }

private:
    std::shared_ptr<AccountAuthPlugin> _real;
};

// The three customer service calls the table rows drive. Q_DECLARE_METATYPE below lets a QTest
// column carry it.
enum class Operation { SystemList, UserConfig, SaveDashboard };

// How one operation ended: "ok", "true", "false" or the error text.
QString run(QuillaneApiService &api, Operation operation, const QString &systemId, const QString &email)
{
    switch (operation) {
    case Operation::SystemList: {
        const auto outcome = runTask(api.getSystemList(email));
        return outcome.succeeded() ? u"ok"_s : outcome.errorText();
    }
    case Operation::UserConfig: {
        const auto outcome = runTask(api.getUserConfig(systemId, email));
        return outcome.succeeded() ? u"ok"_s : outcome.errorText();
    }
    case Operation::SaveDashboard: {
        const auto outcome = runTask(api.saveDashboardConfigOnline(systemId, email, DashboardConfig::emptyConfig()));
        if (!outcome.succeeded())
            return outcome.errorText();
        return *outcome.value ? u"true"_s : u"false"_s;
    }
    }
    // Reached only when operation holds a value outside the enum. The empty string matches no
    // expected result in the tables.
    return QString();
}

} // namespace

// Needed for QTest::addColumn<Operation> and QFETCH(Operation, ...) to accept the enum.
Q_DECLARE_METATYPE(Operation)

class TestCustomerServiceTokenRefresh : public AppStateTestCase {
    Q_OBJECT

private Q_SLOTS:
    // Builds three rows per operation. refusals is how many tokens the simulated service refuses,
    // and requests is how many requests reach path. For example, with two refusals the retry is
    // refused too: two requests, the failure result, and no third attempt.
    void aRefusedTokenIsRenewedOnce_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("requests");

        // The error text the two raising operations produce when both their tokens are refused.
        const QString refused = u"Exception: Server error: 401"_s;
        const struct {
            const char *name;
            Operation operation;
            QString path;
            QString success;
            QString failure;
        } operations[] = {
            { "system list", Operation::SystemList, CustomerService::systemListPath, u"ok"_s, refused },
            { "user config", Operation::UserConfig, CustomerService::userConfigPath, u"ok"_s, refused },
            { "dashboard save", Operation::SaveDashboard, CustomerService::dashboardUpdatePath, u"true"_s, u"false"_s },
        };
        for (const auto &op : operations) {
            QTest::addRow("%s, accepted", op.name) << op.operation << op.path << 0 << op.success << 1;
            QTest::addRow("%s, refused once", op.name) << op.operation << op.path << 1 << op.success << 2;
            QTest::addRow("%s, refused twice", op.name) << op.operation << op.path << 2 << op.failure << 2;
        }
    }

    void aRefusedTokenIsRenewedOnce()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, path);
        QFETCH(int, refusals);
        QFETCH(QString, result);
        QFETCH(int, requests);
        // A new account for each row, so the client starts with one cached token and the recorder
        // starts empty.
        QVERIFY(f->signInNewAccount());
        // Registers the demo account with the customer service, pointing at the simulated home, so
        // a request whose token is accepted succeeds.
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        // The service is given the recorder instead of the fixture's client, so every token it
        // asks for passes through the two lists.
        const auto auth = std::make_shared<TokenRecorder>(f->firebase().authClient());
        QuillaneApiService api(auth, f->customers().baseUrl().toString());
        // Armed only after the setup steps, so the refusals meet the operation's own requests.
        f->customers().refuseNextTokens(refusals);

        QCOMPARE(run(api, operation, u"demo-system"_s, f->email()), result);
        const QList<simhome::HttpRequest> sent = f->customers().requestsTo(path);
        QCOMPARE(sent.size(), requests);
        // Every armed refusal was used, so no refused request went unsent.
        QCOMPARE(f->customers().tokensToRefuse(), 0);
        // Exactly one non-forced token request: the retry asks for a forced refresh rather than
        // asking the cache again.
        QCOMPARE(auth->cachedTokens.size(), 1);
        QCOMPARE(sent.first().header("Authorization"), "Bearer " + auth->cachedTokens.first().toUtf8());
        // With an accepted first token the service never forces a refresh, and there is no second
        // request to check.
        if (requests == 1) {
            QVERIFY(auth->freshTokens.isEmpty());
            return;
        }
        // The second request carries a freshly issued token, and every header of the first.
        QCOMPARE(auth->freshTokens.size(), 1);
        QCOMPARE(sent[1].header("Authorization"), "Bearer " + auth->freshTokens.first().toUtf8());
        // The retry rebuilds the same request, so only Authorization may differ from the first.
        for (const QByteArray name : { "Content-Type", "qn_customer_email", "qn_system_id" })
            QCOMPARE(sent[1].header(name), sent[0].header(name));
        QCOMPARE(sent[1].body, sent[0].body);
        QVERIFY(log->contains(u"[QuillaneApiService] The ID token was refused; sending again with a fresh one"_s));
        // Only the save logs its status on a final 401, because it reports false instead of
        // raising.
        if (operation == Operation::SaveDashboard && refusals == 2)
            QVERIFY(log->containsLine(u"[QuillaneApiService] saveDashboardConfigOnline returned status 401"_s));
    }

    // An empty message row means one refusal, which the retry absorbs. Two refusals surface the
    // prefixed 401 error.
    void whatTheUserReads_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("message"); // empty: none

        QTest::newRow("systems, refused once") << u"systems"_s << 1 << QString();
        QTest::newRow("systems, refused twice")
            << u"systems"_s << 2 << u"Failed to fetch systems: Exception: Server error: 401"_s;
        QTest::newRow("configuration, refused once") << u"configuration"_s << 1 << QString();
        QTest::newRow("configuration, refused twice")
            << u"configuration"_s << 2 << u"Failed to configure system: Exception: Server error: 401"_s;
    }

    // The set-up's steps: a refusal the fresh token mends shows nothing.
    void whatTheUserReads()
    {
        QFETCH(QString, step);
        QFETCH(int, refusals);
        QFETCH(QString, message);
        // Built with startUp off and settings loaded by hand, so the refusals armed next are met
        // by the step below.
        AppState &state = f->makeState(AppStateFixture::Options { .startUp = false });
        runTask(state.loadSettings());
        f->customers().refuseNextTokens(refusals);
        if (step == u"systems"_s) {
            runTask(state.fetchSystems());
            // One demo system on success; on failure the list stays empty.
            QCOMPARE(state.systems().size(), message.isEmpty() ? 1 : 0);
        } else {
            runTask(state.configureSystem(f->demoSystem()));
            // Short-circuits when there are no settings. A Home Assistant configuration is stored
            // only when configuring succeeded, which is exactly the rows with no message.
            QCOMPARE(state.settings() && state.settings()->homeAssistantConfig().has_value(), message.isEmpty());
        }
        QCOMPARE(state.errorMessage().value_or(QString()), message);
        // The loading flag is cleared whether the step succeeded or failed.
        QVERIFY(!state.isLoading());
        QCOMPARE(f->customers().tokensToRefuse(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCustomerServiceTokenRefresh)
#include "test_customer_service_token_refresh.moc"
