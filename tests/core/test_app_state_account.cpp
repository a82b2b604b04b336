// The application state's account configuration and logout, against the
// simulated home and customer service on 127.0.0.1 and accounts at the Auth
// Emulator.
#include "plugin_api/account_auth_plugin.h"
#include "providers/app_state.h"
#include "services/firebase_service.h"
#include "services/home_assistant_service.h"
#include "services/location_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/app_state_test_case.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace quillane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using simhome::CustomerService;

namespace {

// One system entry in the shape the customer service returns, pointing at url. Brand brand-7 and
// role 3 are fixed, and oneSystemIsConfiguredAtOnce checks both values.
QJsonObject systemOn(const QString &id, const QString &url)
{
    return { { u"SystemID"_s, id }, { u"ha_url"_s, url }, { u"brand_id"_s, u"brand-7"_s }, { u"user_role_id"_s, 3 } };
}

} // namespace

class TestAppStateAccount : public AppStateTestCase {
    Q_OBJECT

    // A signed-in account whose systems are as given, and a loaded state.
    AppState &accountWith(int systems)
    {
        // Systems get the ids sys-1 to sys-N. All point at the same simulated home, and each has a
        // user config with the home's token, customer cust-9 and user type admin.
        f->signInNewAccount();
        QJsonArray list;
        for (int i = 0; i < systems; ++i) {
            const QString id = u"sys-%1"_s.arg(i + 1);
            list.append(systemOn(id, f->home().baseUrl().toString()));
            f->customers().setUserConfig(f->email(), id,
                { { u"ha_token"_s, f->home().token() }, { u"customer_id"_s, u"cust-9"_s },
                    { u"user_type"_s, u"admin"_s } });
        }
        // With zero systems the account still gets a list, an empty one.
        f->customers().setSystems(f->email(), list);
        // With startUp false the state does nothing by itself, so settings are loaded by hand
        // before it is returned.
        AppState &state = f->makeState(AppStateFixture::Options { .demoSystem = false, .startUp = false });
        runTask(state.loadSettings());
        return state;
    }

    // Signs the next account in and waits until the state has had the sign-in:
    // a stream of the test's own, subscribed after the state's, has it after it.
    bool signInTheNextAccount(const QString &name)
    {
        const std::unique_ptr<AuthStateStream> witness = f->firebase().authStateChanges();
        QString seen;
        connect(witness.get(), &AuthStateStream::changed, this,
            [&seen](const AuthState &user) { seen = user ? user->email : QString(); });
        // The lambda refers to the local seen. Its connection ends when witness is destroyed at
        // return, before seen goes away. The result is false if the sign-in fails or the email is
        // not seen within 15 s.
        return f->signInNewAccount(name) && QTest::qWaitFor([&]() { return seen == f->email(); }, 15000);
    }

    static QString flags(const AppState &state)
    {
        // One line per change signal, so a test can check the sequence of states. The expected
        // strings show booleans as 1 or 0.
        return u"loading=%1 selection=%2 error=%3"_s.arg(state.isLoading())
            .arg(state.needsSystemSelection())
            .arg(state.errorMessage().value_or(u"none"_s));
    }

private Q_SLOTS:
    // --- automatic configuration ---

    void oneSystemIsConfiguredAtOnce()
    {
        AppState &state = accountWith(1);
        QStringList seen;
        connect(&state, &AppState::changed, this, [&]() { seen << flags(state); });
        // The longer time limit covers fetching the list and the user config, saving the settings
        // and starting the connection.
        runTask(state.autoConfigureFirstSystem(), 15000);
        QVERIFY(state.autoConfigAttempted());
        QVERIFY(!state.needsSystemSelection());
        QVERIFY(!state.isLoading());
        QVERIFY2(!state.errorMessage(), qPrintable(state.errorMessage().value_or(QString())));
        const AppSettings &settings = *state.settings();
        QCOMPARE(settings.homeAssistantConfig()->url, f->home().baseUrl().toString());
        QCOMPARE(settings.homeAssistantConfig()->token, f->home().token());
        QCOMPARE(settings.systemId(), u"sys-1"_s);
        QCOMPARE(settings.customerId(), u"cust-9"_s);
        QCOMPARE(settings.userType(), u"admin"_s);
        QCOMPARE(settings.userRoleId(), 3);
        QCOMPARE(settings.brandId(), u"brand-7"_s);
        // The user config has no dashboard_config, so the automatic configuration leaves the theme
        // unset and the dashboard at emptyConfig.
        QVERIFY(!settings.themePreference());
        QCOMPARE(settings.dashboardConfig(), DashboardConfig::emptyConfig());
        // Connecting goes on after the task ends, so this waits up to 10 s for it.
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 10000);
        QVERIFY(!state.entities().isEmpty());
        QVERIFY(log->contains(u"[AppState] System configuration complete"_s));
        // fetch start, fetch end, configuring, saved settings, attempt start, attempt end (then the status)
        QVERIFY2(seen.size() >= 6, qPrintable(seen.join(u'\n')));
        // The very first change already shows loading, and no later one asks for a choice.
        QCOMPARE(seen.at(0), u"loading=1 selection=0 error=none"_s);
        for (const QString &line : seen)
            QVERIFY(line.contains(u"selection=0"_s));
        // The stored settings are marked with the signed-in user's uid as owner.
        QCOMPARE(f->preferences().getString(u"app_settings_owner"_s), f->uid());

        // Once per sign-in.
        runTask(state.autoConfigureFirstSystem());
        // The attempted flag is set by the first call, so a second call only logs and returns.
        QVERIFY(log->contains(u"[AppState] Auto-config already attempted, skipping"_s));
    }

    void severalSystemsAskForAChoice()
    {
        AppState &state = accountWith(3);
        // With three systems nothing is configured: the list is kept and a choice is asked for,
        // with no error.
        runTask(state.autoConfigureFirstSystem());
        QCOMPARE(state.systems().size(), 3);
        QVERIFY(state.needsSystemSelection());
        QVERIFY(!state.isLoading());
        QVERIFY(!state.errorMessage());
        QVERIFY(!state.settings()->homeAssistantConfig());

        QSignalSpy changed(&state, &AppState::changed);
        // Choosing the second entry configures sys-2 and clears the need for a choice.
        runTask(state.selectSystem(state.systems().at(1)), 15000);
        QVERIFY(!state.needsSystemSelection());
        QCOMPARE(state.settings()->systemId(), u"sys-2"_s);
        QVERIFY(log->contains(u"[AppState] User selected system: sys-2"_s));
    }

    void noSystemsNameThePortal()
    {
        AppState &state = accountWith(0);
        runTask(state.autoConfigureFirstSystem());
        // The message for an empty list is fixed text that points the user to the web portal.
        QCOMPARE(state.errorMessage(),
            u"No systems found for your account. Please configure a system at portal.example.org"_s);
        QVERIFY(!state.needsSystemSelection());
        QVERIFY(!state.isLoading());
        QVERIFY(log->contains(u"[AppState] No systems found"_s));
    }

    void withoutAUserNothingIsConfigured()
    {
        AppState &state = accountWith(1);
        // Signing out after loading leaves the state with no user. Both configuration calls then
        // only log, without setting the flag or sending a change; fetchSystems sets an error
        // instead.
        QVERIFY(f->signOut());
        QSignalSpy changed(&state, &AppState::changed);
        runTask(state.autoConfigureFirstSystem());
        QVERIFY(log->contains(u"[AppState] Cannot auto-configure: no authenticated user"_s));
        runTask(state.configureSystem(f->demoSystem()));
        QVERIFY(log->contains(u"[AppState] Cannot configure system: no authenticated user"_s));
        QVERIFY(!state.autoConfigAttempted());
        QCOMPARE(changed.count(), 0);
        runTask(state.fetchSystems());
        QCOMPARE(state.errorMessage(), u"User not authenticated"_s);
    }

    void aHungSystemListTimesOut()
    {
        AppState &state = accountWith(1);
        // One good fetch first, so the timeout below comes from the hang alone.
        runTask(state.fetchSystems()); // one good list first
        QCOMPARE(state.systems().size(), 1);
        f->customers().faults().hangHttp(QString(CustomerService::systemListPath));
        AppState::Timing timing = AppStateFixture::quickTiming();
        timing.systemListTimeout = 200ms;
        // A new state with a 200 ms limit for the list, so the test does not wait for the default
        // time limit.
        AppState &again
            = f->makeState(AppStateFixture::Options { .demoSystem = false, .startUp = false, .timing = timing });
        runTask(again.loadSettings());
        runTask(again.fetchSystems());
        QCOMPARE(
            again.errorMessage(), u"Failed to fetch systems: Exception: Request timed out while fetching systems"_s);
        QVERIFY(!again.isLoading());
        QVERIFY(again.systems().isEmpty());
        // Closing the customer service ends the hung request.
        f->customers().close();
    }

    void failuresOfTheConfiguration_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no address") << u"address"_s
                                    << u"Failed to configure system: Exception: The customer service gave no Home "
                                       "Assistant address"_s;
        QTest::newRow("no token") << u"token"_s
                                  << u"Failed to configure system: Exception: The customer service gave no Home "
                                     "Assistant access token"_s;
        QTest::newRow("time limit") << u"hang"_s
                                    << u"Failed to configure system: Exception: Request timed out while fetching user "
                                       "config"_s;
        QTest::newRow("unknown configuration")
            << u"missing"_s << u"Failed to configure system: Exception: User configuration not found"_s;
    }

    void failuresOfTheConfiguration()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        f->signInNewAccount();
        // The demo system, with a user config that holds only a token. Each fault below then
        // breaks one part: an empty ha_url in the entry, an empty token, a hung request or a
        // removed config.
        SystemListItem system = f->demoSystem();
        f->customers().setUserConfig(f->email(), system.systemId(), { { u"ha_token"_s, f->home().token() } });
        if (fault == u"address"_s)
            system = SystemListItem::fromJson({ { u"SystemID"_s, system.systemId() }, { u"ha_url"_s, u""_s } });
        else if (fault == u"token"_s)
            f->customers().setUserConfig(f->email(), system.systemId(), { { u"ha_token"_s, u""_s } });
        else if (fault == u"hang"_s)
            f->customers().faults().hangHttp(QString(CustomerService::userConfigPath));
        else
            f->customers().removeUserConfig(f->email(), system.systemId());
        AppState::Timing timing = AppStateFixture::quickTiming();
        // Only the hang case needs this short limit; in the other cases the request answers at
        // once.
        timing.userConfigTimeout = 200ms;
        AppState &state
            = f->makeState(AppStateFixture::Options { .demoSystem = false, .startUp = false, .timing = timing });
        runTask(state.loadSettings());
        runTask(state.configureSystem(system));
        // Every failure gets the prefix "Failed to configure system: ". Nothing is stored, and no
        // client connects to the home.
        QCOMPARE(state.errorMessage(), message);
        QVERIFY(!state.isLoading());
        QVERIFY(!state.settings()->homeAssistantConfig());
        QCOMPARE(f->home().connectedClients(), 0);
        QVERIFY(!log->contains(u"[AppState] System configuration complete"_s));
        f->customers().close();
    }

    void dashboardsAsTextOrObjectGiveTheSameSettings()
    {
        const DashboardConfig dashboard
            = DashboardConfig::emptyConfig().copyWith({ .favoriteEntityIds = QStringList { u"light.a"_s } });
        QList<AppSettings> results;
        // The same dashboard is stored once as JSON text in a string and once as an object. Both
        // must decode to equal settings.
        for (const QJsonValue &stored : { QJsonValue(QString::fromUtf8(dashboard.toJson().toJsonText())),
                 QJsonValue(dashboard.toJson().toQJsonObject()) }) {
            f->signInNewAccount();
            f->customers().setUserConfig(f->email(), u"demo-system"_s,
                { { u"ha_token"_s, f->home().token() }, { u"dashboard_config"_s, stored } });
            AppState &state = f->makeState(AppStateFixture::Options { .demoSystem = false, .startUp = false });
            runTask(state.loadSettings());
            runTask(state.configureSystem(f->demoSystem()), 15000);
            results << *state.settings();
            // Logging out between passes lets the second account start from nothing.
            runTask(state.logout());
        }
        QCOMPARE(results.at(0), results.at(1));
        QCOMPARE(results.at(0).dashboardConfig(), dashboard);
    }

    void aFailedSaveStopsTheConfiguration()
    {
        AppState &state = accountWith(1);
        runTask(state.fetchSystems());
        // With failWrites the token cannot be stored, so the configuration must stop before
        // connecting. The log shows no connect attempt and no completion.
        f->credentials().failWrites = true;
        runTask(state.configureSystem(state.systems().first()));
        QVERIFY(state.errorMessage()->startsWith(u"Failed to save settings: "_s));
        QVERIFY(!state.isLoading());
        QVERIFY(!state.settings()->homeAssistantConfig());
        QVERIFY(!log->contains(u"[AppState] System configuration complete"_s));
        QVERIFY(!log->contains(u"[AppState] Connecting to Home Assistant..."_s));
        QCOMPARE(f->home().connectedClients(), 0);
    }

    // The sign-in ends while the configuration writes the token: what that
    // write stored does not stay on disk, without an owner, for whoever signs in next.
    void aConfigurationWhoseAccountWentUndoesItsSave()
    {
        f->signInNewAccount();
        f->customers().setSystems(f->email(), { systemOn(u"sys-1"_s, f->home().baseUrl().toString()) });
        f->customers().setUserConfig(f->email(), u"sys-1"_s, { { u"ha_token"_s, f->home().token() } });
        // A started state: it follows the sign-in.
        AppState &state = f->makeState(AppStateFixture::Options { .signIn = false, .demoSystem = false });
        QTRY_VERIFY(state.settings() && !state.isStartingUp());
        runTask(state.fetchSystems());
        // holdWrites parks the token write, so the sign-out lands while the configuration is still
        // waiting on it.
        f->credentials().holdWrites = true;
        const auto configuring = startTask(state.configureSystem(state.systems().first()));
        QTRY_COMPARE(f->credentials().heldWrites(), 1);
        QVERIFY(state.isLoading());
        QVERIFY(f->signOut());
        QTRY_VERIFY(!state.isLoading()); // the state has had the sign-out
        // The parked write completes only after the account is gone. The configuration must then
        // remove the token, the record and its owner.
        f->credentials().releaseWrites();
        QTRY_VERIFY_WITH_TIMEOUT(configuring->done, 10000);
        QTRY_VERIFY(!f->credentials().secrets.contains(CredentialStore::homeAssistantTokenEntry));
        QVERIFY(!f->preferences().contains(u"app_settings"_s));
        QVERIFY(!f->preferences().contains(u"app_settings_owner"_s));
        QCOMPARE(f->home().connectedClients(), 0);

        // The next account to sign in finds no home.
        QVERIFY(signInTheNextAccount(u"next-user"_s));
        // A state of the next account loads from the same stores and finds no home configured.
        AppState &next
            = f->makeState(AppStateFixture::Options { .signIn = false, .demoSystem = false, .startUp = false });
        runTask(next.loadSettings());
        QVERIFY(!next.settings()->homeAssistantConfig());
        QVERIFY(!f->preferences().contains(u"app_settings_owner"_s));
    }

    void aLogoutDuringTheConfigurationIsNotUndone()
    {
        AppState &state = accountWith(1);
        runTask(state.fetchSystems());
        // The user config request hangs, so the logout comes while the configuration is waiting on
        // it.
        f->customers().faults().hangHttp(QString(CustomerService::userConfigPath));
        const auto configuring = startTask(state.configureSystem(state.systems().first()));
        QTRY_VERIFY(!f->customers().requestsTo(QString(CustomerService::userConfigPath)).isEmpty());
        runTask(state.logout());
        f->customers().close(); // the hung request ends
        QTRY_VERIFY_WITH_TIMEOUT(configuring->done, 10000);
        QVERIFY(!state.settings());
        QVERIFY(!state.isLoading());
        QVERIFY(!state.errorMessage());
        QCOMPARE(f->home().connectedClients(), 0);
        // A separate SettingsService reads the same stores, so this checks what is on disk, not
        // the state's memory.
        SettingsService stored(f->preferences(), f->credentials());
        QVERIFY(!runTask(stored.loadSettings()).value->homeAssistantConfig());
    }

    void retryRunsTheConfigurationAgain()
    {
        AppState &state = accountWith(0);
        // The attempted flag is now set, so retryAutoConfiguration, not a second automatic call,
        // runs the configuration again.
        runTask(state.autoConfigureFirstSystem());
        QVERIFY(state.errorMessage()->startsWith(u"No systems found"_s));
        f->customers().setSystems(f->email(), { systemOn(u"sys-1"_s, f->home().baseUrl().toString()) });
        f->customers().setUserConfig(f->email(), u"sys-1"_s, { { u"ha_token"_s, f->home().token() } });
        runTask(state.retryAutoConfiguration(), 15000);
        QVERIFY(log->contains(u"[AppState] Retrying auto-configuration..."_s));
        QCOMPARE(state.settings()->systemId(), u"sys-1"_s);
    }

    // --- logout ---

    void logoutClearsEverything()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        // These two keys do not belong to the account's record; after the logout they must still
        // hold their values.
        f->preferences().setBool(u"user_pref_show_top_sensors"_s, false);
        f->preferences().setBool(u"notification_dismissed_n1"_s, true);
        AppState &state = f->makeState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && !state.notifications().isEmpty(), 10000);
        QSignalSpy changed(&state, &AppState::changed);
        QSignalSpy reset(&state, &AppState::entityListReset);
        // The logout clears the memory state and the sign-in, stops location tracking, and resets
        // the entity list once. It also removes the stored record, its owner and every secret.
        runTask(state.logout());
        QVERIFY(!state.settings());
        QVERIFY(!state.currentUser());
        QVERIFY(state.entities().isEmpty());
        QVERIFY(state.entityAreaMap().isEmpty());
        QVERIFY(state.notifications().isEmpty());
        QVERIFY(state.systems().isEmpty());
        QVERIFY(!state.errorMessage());
        QVERIFY(!state.isConnected());
        QVERIFY(!state.isLoading());
        QVERIFY(!state.autoConfigAttempted());
        QVERIFY(!f->location().isTracking());
        QVERIFY(!f->firebase().currentUser());
        QCOMPARE(reset.count(), 1);
        QVERIFY(changed.count() >= 1);
        QVERIFY(!f->preferences().contains(u"app_settings"_s));
        QVERIFY(!f->preferences().contains(u"app_settings_owner"_s));
        QVERIFY(f->credentials().secrets.isEmpty());
        QCOMPARE(f->preferences().getBool(u"user_pref_show_top_sensors"_s), false);
        QCOMPARE(f->preferences().getBool(u"notification_dismissed_n1"_s), true);
        QTRY_COMPARE(f->home().connectedClients(), 0);
    }

    void aFailingStepDoesNotStopTheLogout_data()
    {
        QTest::addColumn<bool>("keyringFails"); // else the preferences store refuses every write
        QTest::newRow("the keyring refuses the token's removal") << true;
        QTest::newRow("the store refuses the record's removal") << false;
    }

    void aFailingStepDoesNotStopTheLogout()
    {
        QFETCH(bool, keyringFails);
        f->signInNewAccount();
        f->storeConfiguredHome();
        AppState &state = f->makeState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 10000);
        QVERIFY(!f->credentials().secrets.isEmpty());
        // The preferences file's path, kept so the store-failure row can swap it for a folder and
        // remove that folder at the end.
        const QString preferencesFile = f->preferences().filePath();
        if (keyringFails) {
            f->credentials().failRemovals = true;
        } else {
            // The file replaced by a folder: every write fails, even for root.
            QVERIFY(QFile::remove(preferencesFile));
            QVERIFY(QDir().mkpath(preferencesFile));
        }
        runTask(state.logout());
        // Whichever removal fails, the error gets the prefix "Logout failed: ", while the sign-out
        // and the clearing of the state still happen.
        QVERIFY(state.errorMessage()->startsWith(u"Logout failed: "_s));
        QVERIFY(!f->firebase().currentUser()); // signed out all the same
        QVERIFY(!state.isLoading());
        QVERIFY(!state.autoConfigAttempted());
        QVERIFY(!f->location().isTracking());
        QVERIFY(!state.settings());
        // The home that could not be removed keeps its owner: nobody else takes it over.
        QVERIFY(f->preferences().getString(u"app_settings_owner"_s).has_value());
        QTRY_COMPARE(f->home().connectedClients(), 0);
        // In the store row the folder is removed again before returning. Otherwise it would stay
        // in place of the preferences file.
        if (!keyringFails) {
            // The token went first, whatever the record gives.
            QVERIFY(f->credentials().secrets.isEmpty());
            QVERIFY(QDir(preferencesFile).removeRecursively());
            return;
        }
        // In the keyring row the record went, but the token stayed as the one secret left.
        QCOMPARE(f->credentials().secrets.size(), 1);
        QVERIFY(!f->preferences().contains(u"app_settings"_s));

        // The next start removes the token that stayed, before anything reads the store.
        f->credentials().failRemovals = false;
        f->signInNewAccount(u"next-user"_s);
        f->makeState(AppStateFixture::Options { .demoSystem = false });
        QTRY_VERIFY(f->credentials().secrets.isEmpty());
        QTRY_VERIFY(f->state()->settings());
        QVERIFY(!f->state()->settings()->homeAssistantConfig());
        // After that cleanup, the store holds no app_settings_token_removal_pending key.
        QVERIFY(!f->preferences().contains(u"app_settings_token_removal_pending"_s));
    }

    // A sign-in that ends without a logout (revoked, expired) or gives way to
    // another account leaves nothing of the previous account's for the next.
    void theNextAccountFindsNothingOfThePreviousOne_data()
    {
        QTest::addColumn<int>("systems");
        QTest::addColumn<bool>("signOutFirst");
        // In rows where signedInAtStart is false, the test signs out before making the state and
        // signs the first account in afterwards.
        QTest::addColumn<bool>("signedInAtStart"); // else the first account signs in after the start
        QTest::newRow("a choice of systems, sign-in expired") << 3 << true << true;
        QTest::newRow("a choice of systems, another account") << 3 << false << true;
        QTest::newRow("no systems, sign-in expired") << 0 << true << true;
        QTest::newRow("no systems, another account") << 0 << false << true;
        QTest::newRow("signed in after the start, sign-in expired") << 3 << true << false;
        QTest::newRow("signed in after the start, another account") << 0 << false << false;
    }

    void theNextAccountFindsNothingOfThePreviousOne()
    {
        QFETCH(int, systems);
        QFETCH(bool, signOutFirst);
        QFETCH(bool, signedInAtStart);
        if (signedInAtStart)
            f->signInNewAccount(u"first-user"_s);
        else
            QVERIFY(f->signOut());
        AppState &state = f->makeState(AppStateFixture::Options { .signIn = false, .demoSystem = false });
        // Waits until the state has loaded its settings and finished starting up.
        QTRY_VERIFY(state.settings() && !state.isStartingUp());
        if (!signedInAtStart)
            QVERIFY(f->signInNewAccount(u"first-user"_s));
        QJsonArray list;
        for (int i = 0; i < systems; ++i)
            list.append(systemOn(u"sys-%1"_s.arg(i + 1), f->home().baseUrl().toString()));
        f->customers().setSystems(f->email(), list);
        runTask(state.autoConfigureFirstSystem());
        QVERIFY(state.autoConfigAttempted());
        QCOMPARE(state.systems().size(), systems);
        // A choice is needed only with more than one system, and an error is set only with none.
        QCOMPARE(state.needsSystemSelection(), systems > 1);
        QCOMPARE(state.errorMessage().has_value(), systems == 0);

        if (signOutFirst) {
            QVERIFY(f->signOut());
            // A sign-out alone is enough to clear the attempted flag.
            QTRY_VERIFY(!state.autoConfigAttempted());
        }
        // Once the state has had the next account's sign-in, nothing of the first is left.
        QVERIFY(signInTheNextAccount(u"next-user"_s));
        QVERIFY(!state.autoConfigAttempted());
        QVERIFY(state.systems().isEmpty());
        QVERIFY(!state.needsSystemSelection());
        QVERIFY(!state.connectionFailed());
        QVERIFY2(!state.errorMessage(), qPrintable(state.errorMessage().value_or(QString())));

        // So the next account is configured afresh: its own system list is asked for.
        const QString listPath(CustomerService::systemListPath);
        // Requests are counted before and after, so exactly one new list request must follow. It
        // carries the next account's email in the qn_customer_email header.
        const qsizetype asked = f->customers().requestsTo(listPath).size();
        runTask(state.autoConfigureFirstSystem());
        const QList<simhome::HttpRequest> lists = f->customers().requestsTo(listPath);
        QCOMPARE(lists.size(), asked + 1);
        QCOMPARE(lists.constLast().header("qn_customer_email"), f->email().toUtf8());
    }

    void aSaveQueuedBeforeALogoutDoesNotComeBack()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        AppState &state = f->makeState(AppStateFixture::Options { .startUp = false });
        runTask(state.loadSettings());
        // Both toggles queue saves, and the logout comes before they have run. The queued saves
        // must not bring app_settings back.
        state.toggleFavorite(u"light.a"_s);
        state.toggleFavorite(u"light.b"_s);
        runTask(state.logout());
        QVERIFY(!state.settings());
        QVERIFY(!f->preferences().contains(u"app_settings"_s));
        // The next account's own change goes through the same queue after them:
        // once it is stored, the stored favourites are its alone.
        QVERIFY(signInTheNextAccount(u"next-user"_s));
        f->storeConfiguredHome();
        runTask(state.loadSettings());
        QVERIFY(state.settings());
        state.toggleFavorite(u"light.c"_s);
        // The toggle saves in the background, so this waits until the change appears. The list
        // must then hold light.c alone: nothing of light.a or light.b came back.
        QTRY_VERIFY(state.settings() && !state.settings()->dashboardConfig().favoriteEntityIds().isEmpty());
        QCOMPARE(state.settings()->dashboardConfig().favoriteEntityIds(), QStringList { u"light.c"_s });
        SettingsService stored(f->preferences(), f->credentials());
        QCOMPARE(
            runTask(stored.loadSettings()).value->dashboardConfig().favoriteEntityIds(), QStringList { u"light.c"_s });
    }
};

// Runs the tests under a core application with no GUI.
QTEST_GUILESS_MAIN(TestAppStateAccount)
#include "test_app_state_account.moc"
