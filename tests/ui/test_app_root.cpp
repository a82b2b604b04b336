// The start-up and the account check: the start screens, the error view, the
// routing by sign-in state and when the automatic configuration starts; the
// theme choice surviving the state's own saves.
#include "models/app_settings.h"
#include "plugins/host_plugins.h"
#include "providers/app_state.h"
#include "providers/theme_provider.h"
#include "screens/account/login_screen.h"
#include "screens/app_root.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/firebase_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "support/app_root_rig.h"
#include "support/auth_emulator.h"
#include "support/barriers.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/pulsing_logo.h"
#include "utils/app_error.h"

#include <QCoroSignal>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace quillane;
using namespace quillane::ui;

namespace {

// Ends when told: a start-up service that takes its time.
class Gate : public QObject {
    Q_OBJECT
public:
    // Suspends the caller until opened is emitted; the test emits it by hand to choose the moment
    // the slow service ends.
    QCoro::Task<> wait() { co_await qCoro(this, &Gate::opened); }
Q_SIGNALS:
    void opened();
};

} // namespace

// Each test builds its own BootstrapApp over a fresh store, registrar and Firebase service made in
// init(). The emulator is set up once for the whole case.
class TestAppRoot : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;
    // Replaced in init(), so each test starts with an empty prefs.json and no settings left by an
    // earlier test.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<PreferencesStore> _store;
    // This member lives across tests, so init() clears its secrets. The root's options and
    // storedRecord() both use it, so they read the same credentials.
    MemoryCredentialStore _credentials;
    std::unique_ptr<PluginRegistrar> _registrar;
    std::unique_ptr<FirebaseService> _firebase;
    // Names of the start-up services in the order their recording tasks ran; cleared in init().
    QStringList _initialized;
    std::vector<std::unique_ptr<SettingsService>> _themeSettings; // one per theme holder made

    // Takes the shared helper's options, then swaps the three start-up services for tasks that
    // only append their name and return at once. A test can then see which services ran and in
    // what order.
    AppRootOptions options()
    {
        AppRootOptions o = testing::appRootOptions(_firebase.get(), _store.get(), &_credentials, _themeSettings);
        // The outer lambda copies name into each returned task, so every task records its own
        // label however often it is called.
        auto record = [this](QString name) {
            return [this, name]() -> QCoro::Task<> {
                _initialized << name;
                co_return;
            };
        };
        o.initializeNotificationPreferences = record(QStringLiteral("notification preferences"));
        o.initializeFirebase = record(QStringLiteral("firebase"));
        o.initializeMessaging = record(QStringLiteral("messaging"));
        return o;
    }

    // Both reach the root's inner widgets through the testing helpers; they are used once the root
    // has signalled initialized.
    static MyApp *myApp(BootstrapApp &root) { return testing::myApp(root); }
    static AuthWrapper *wrapper(BootstrapApp &root) { return testing::authWrapper(root); }

    // Once the root has started: settings in the state, and dark chosen in the menu.
    void chooseDark(BootstrapApp &root)
    {
        // The state and the theme provider come from the root's app, so the root must have started
        // first.
        QTRY_VERIFY(root.isInitialized());
        // Gives the state a settings record, because the theme call below passes the state's
        // settings on.
        myApp(root)->appState().setSettingsForTesting(AppSettings());
        ThemeProvider &theme = myApp(root)->themeProvider();
        // Waits for the provider's first load to finish before the dark choice is made.
        QTRY_VERIFY(theme.initialLoadDone());
        QVERIFY(runTask(theme.setThemeMode(AppThemeMode::dark, myApp(root)->appState().settings())).succeeded());
    }

    // Reads the settings as saved in the store through a fresh SettingsService over the same store
    // and credentials. It shows what was written, not the state's in-memory copy.
    AppSettings storedRecord()
    {
        SettingsService settings(*_store, _credentials);
        return *runTask(settings.loadSettings()).value;
    }

    // Creates a new emulator account under a fresh address built from name, then signs it in
    // through the shared service. A root built afterwards finds a user already signed in.
    void signIn(const QString &name)
    {
        const QString email = _emulator->newEmail(name);
        _emulator->createAccount(email, QStringLiteral("password-1"));
        QVERIFY(runTask(_firebase->signInWithEmailAndPassword(email, QStringLiteral("password-1"))).succeeded());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // If there is no emulator, the whole case fails at once with the reason it reports.
        _emulator = AuthEmulator::withoutOwnAccounts();
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
    }

    void init()
    {
        // These warnings are expected: the app state's connection lines, plus the two messages
        // that the start-up failure tests provoke. Any other warning fails the test.
        failOnUnexpectedWarnings(appStateConnectionLines()
            + QStringList {
                QStringLiteral("Failed to initialize FirebaseService"), QStringLiteral("Uncaught error: ") });
        _initialized.clear();
        _dir = std::make_unique<QTemporaryDir>();
        _store = std::make_unique<PreferencesStore>(_dir->filePath(QStringLiteral("prefs.json")));
        _credentials.secrets.clear();
        _registrar = std::make_unique<PluginRegistrar>();
        HostPluginOptions plugins;
        // The plugins get their own credential store, separate from _credentials.
        plugins.credentials = std::make_shared<MemoryCredentialStore>();
        plugins.auth = FirebaseAuthConfig::emulator(_emulator->hostAndPort());
        registerHostPlugins(*_registrar, plugins);
        auto app = _registrar->find<CloudAppPlugin>();
        // The app must be initialized before its auth() is handed to FirebaseService.
        QVERIFY(runTask(app->initializeApp(FirebaseService::firebaseOptions())).succeeded());
        _firebase = std::make_unique<FirebaseService>(app->auth());
    }

    void cleanup()
    {
        // Signing out after every test means the next one starts with nobody signed in, which the
        // routing tests rely on.
        if (_firebase)
            runTask(_firebase->signOut());
    }

    void theStartScreenStaysUntilTheThreeServicesHaveEnded()
    {
        LogCapture log;
        Gate gate;
        AppRootOptions o = options();
        // The Firebase service waits for the gate and then throws. The test checks that this
        // failure is logged, that start-up still ends, and that messaging still runs afterwards.
        o.initializeFirebase = [&gate]() -> QCoro::Task<> {
            co_await gate.wait();
            throw AppError::exception(QStringLiteral("no network"));
        };
        BootstrapApp root(o);
        // What the home shows the moment it is built, before any sign-in state has come.
        QString firstHomeMessage = QStringLiteral("<no account check screen>");
        // Connected before anything runs, so it captures the home screen at the moment initialized
        // fires, before any sign-in state has arrived.
        QObject::connect(&root, &BootstrapApp::initialized, this, [&root, &firstHomeMessage] {
            if (auto *checking = qobject_cast<PulsingLogoScreen *>(wrapper(root)->current()))
                firstHomeMessage = checking->message();
        });
        auto *start = qobject_cast<PulsingLogoScreen *>(root.content());
        QVERIFY(start);
        QCOMPARE(start->message(), QStringLiteral("Starting Quillane..."));
        // Only the first service has run so far: Firebase is blocked on the gate, and messaging
        // has not started.
        QCOMPARE(_initialized, QStringList { QStringLiteral("notification preferences") });
        QVERIFY(!root.isInitialized());
        // Opening the gate lets the Firebase service throw; the root must still finish.
        Q_EMIT gate.opened();
        QTRY_VERIFY(root.isInitialized());
        QCOMPARE(
            _initialized, QStringList({ QStringLiteral("notification preferences"), QStringLiteral("messaging") }));
        QVERIFY(log.contains(QStringLiteral("Failed to initialize FirebaseService: Exception: no network\\n#0 ")));
        QVERIFY(log.contains(QStringLiteral("main: bootstrap init start")));
        QVERIFY(myApp(root));
        // Before the first sign-in state: the account check's screen; then, nobody signed in, the sign-in screen.
        QCOMPARE(firstHomeMessage, QStringLiteral("Checking your account..."));
        QTRY_VERIFY(qobject_cast<LoginScreen *>(wrapper(root)->current()));
    }

    // makeAppState throws. The root shows an ErrorView whose text is the message after "An error
    // occurred:\n", and logs it as an uncaught error, which init() lists as expected.
    void aStateThatCannotBeCreatedShowsTheErrorView()
    {
        AppRootOptions o = options();
        o.makeAppState
            = []() -> std::unique_ptr<AppState> { throw AppError::plain(QStringLiteral("Firebase not initialized")); };
        LogCapture log;
        BootstrapApp root(o);
        QTRY_VERIFY(root.isInitialized());
        auto *error = qobject_cast<ErrorView *>(root.content());
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("An error occurred:\nFirebase not initialized"));
        QVERIFY(log.contains(QStringLiteral("Uncaught error: Firebase not initialized")));
    }

    void nobodySignedInShowsTheSignInScreen()
    {
        // cleanup() signed out after the previous test, so the account check finds nobody signed
        // in.
        BootstrapApp root(options());
        QTRY_VERIFY(root.isInitialized());
        QTRY_VERIFY(qobject_cast<LoginScreen *>(wrapper(root)->current()));
    }

    // Only the first row configures. Each of the others sets just one of the four conditions: a
    // home, a pending system choice, loading, or an earlier attempt. Any one of them is enough to
    // stop the start.
    void aSignedInAccountIsConfiguredOnlyWhenItHasNoHome_data()
    {
        QTest::addColumn<bool>("withHome");
        QTest::addColumn<bool>("needsSelection");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("attempted");
        QTest::addColumn<bool>("configures");
        QTest::newRow("no home") << false << false << false << false << true;
        QTest::newRow("a home") << true << false << false << false << false;
        QTest::newRow("choosing a system") << false << true << false << false << false;
        QTest::newRow("loading") << false << false << true << false << false;
        QTest::newRow("already attempted") << false << false << false << true << false;
    }

    void aSignedInAccountIsConfiguredOnlyWhenItHasNoHome()
    {
        QFETCH(bool, withHome);
        QFETCH(bool, needsSelection);
        QFETCH(bool, loading);
        QFETCH(bool, attempted);
        QFETCH(bool, configures);
        // Signs in before the root is built, so the signed-in state arrives while the settings are
        // still unread.
        signIn(QStringLiteral("routing"));
        BootstrapApp root(options());
        QTRY_VERIFY(root.isInitialized());
        AppState &state = myApp(root)->appState();
        AppState::Flags flags;
        flags.needsSystemSelection = needsSelection;
        flags.isLoading = loading;
        flags.autoConfigAttempted = attempted;
        // The flags are set before the settings arrive, so the judgement made when the settings
        // land sees them.
        state.setFlagsForTesting(flags);
        // The spy is attached after start-up, so it counts only starts caused by what follows.
        QSignalSpy started(wrapper(root), &AuthWrapper::autoConfigurationStarted);
        // The signed-in state arrives before the settings have been read: the
        // home page shows, and the account is judged once they have been read.
        QTRY_VERIFY(wrapper(root)->showsHome());
        QCOMPARE(started.count(), 0);
        AppSettings settings;
        // A home is a Home Assistant config pointing at a closed loopback port, plus an empty
        // dashboard.
        if (withHome)
            settings = AppSettings({ .homeAssistantConfig
                = HomeAssistantConfig { QStringLiteral("http://127.0.0.1:1"), QStringLiteral("token") },
                .dashboardConfig = DashboardConfig::emptyConfig() });
        state.setSettingsForTesting(settings);
        if (configures) {
            QTRY_COMPARE(started.count(), 1);
        } else {
            QVERIFY(queuedWorkHasRun()); // a start would be queued before it
            QCOMPARE(started.count(), 0);
        }
        // Changes of the state alone start nothing more.
        state.setFlagsForTesting(AppState::Flags());
        // The account is judged once, when the settings land. Clearing the flags afterwards leaves
        // the count at 1 for the "no home" row and at 0 for the others.
        QVERIFY(queuedWorkHasRun());
        QCOMPARE(started.count(), configures ? 1 : 0);
    }

    // The customer service is down (a closed loopback port): the failed system
    // list shows its message with "Try Again" and "Log Out", after a restart
    // (settings read as empty) as after a logout (no settings at all).
    void aFailedSystemListOffersTryAgainAndLogOutAlsoAfterALogout()
    {
        signIn(QStringLiteral("relogin"));
        BootstrapApp root(options());
        QTRY_VERIFY(root.isInitialized());
        AppState &state = myApp(root)->appState();
        QTRY_VERIFY(wrapper(root)->showsHome());
        state.setSettingsForTesting(AppSettings());
        // Returns false instead of failing, so QTRY_VERIFY keeps polling until the dashboard
        // exists and shows its setup view. isVisibleTo judges visibility relative to the dashboard
        // itself.
        const auto failedSystemList = [&root] {
            auto *dashboard = root.findChild<DashboardScreen *>();
            if (!dashboard || dashboard->currentView() != DashboardScreen::View::setup)
                return false;
            auto *heading = dashboard->findChild<QLabel *>(QStringLiteral("setupHeading"));
            auto *retry = dashboard->findChild<QWidget *>(QStringLiteral("setupTryAgain"));
            auto *logOut = dashboard->findChild<QWidget *>(QStringLiteral("setupLogOut"));
            return heading->isVisibleTo(dashboard)
                && heading->text().startsWith(QStringLiteral("Failed to fetch systems"))
                && retry->isVisibleTo(dashboard) && logOut->isVisibleTo(dashboard);
        };
        QTRY_VERIFY(failedSystemList());

        // The logout leaves the state with no settings at all. The second sign-in below gives it
        // none, which covers the "after a logout" case.
        QVERIFY(runTask(state.logout()).succeeded());
        QTRY_VERIFY(!wrapper(root)->showsHome());
        QVERIFY(!state.settings());
        signIn(QStringLiteral("relogin-again"));
        QTRY_VERIFY(wrapper(root)->showsHome());
        QTRY_VERIFY(failedSystemList());
        QVERIFY(!state.settings());
    }

    void aThemeChosenInTheMenuOutlivesTheStatesOwnSave()
    {
        signIn(QStringLiteral("theme"));
        BootstrapApp root(options());
        chooseDark(root);
        AppState &state = myApp(root)->appState();
        ThemeProvider &theme = myApp(root)->themeProvider();
        // ThemeController is a single global instance, so the dark choice is visible here and must
        // be undone at the end.
        QCOMPARE(ThemeController::instance().current(), AppTheme::dark_());

        // The state stores its own copy, which still says "auto".
        QSignalSpy stored(&theme, &ThemeProvider::themeStored);
        // The state saves its own settings copy. The stored record must still say dark, both as
        // the preference and as the dashboard theme, and themeStored must fire once.
        runTask(state.saveSettings(*state.settings()));
        QTRY_COMPARE(stored.count(), 1);
        const AppSettings record = storedRecord();
        QCOMPARE(record.themePreference(), std::optional<QString>(QStringLiteral("dark")));
        QCOMPARE(record.dashboardConfig().theme(), QStringLiteral("dark"));
        QCOMPARE(ThemeController::instance().current(), AppTheme::dark_());
        // Puts the global theme back to light for the tests that follow.
        ThemeController::instance().apply(AppTheme::light());
    }

    // The choice belongs to the account that made it: once that account has
    // gone, the next account's own save keeps its own theme values.
    void aThemeChosenByOneAccountStaysOutOfTheNextOnes_data()
    {
        QTest::addColumn<bool>("logout");
        QTest::newRow("after a logout") << true;
        QTest::newRow("another account signed in") << false;
    }

    void aThemeChosenByOneAccountStaysOutOfTheNextOnes()
    {
        QFETCH(bool, logout);
        signIn(QStringLiteral("theme-first"));
        BootstrapApp root(options());
        chooseDark(root);
        AppState &state = myApp(root)->appState();
        ThemeProvider &theme = myApp(root)->themeProvider();

        // The first row logs out before the next sign-in; the second signs the next account in
        // straight over the first.
        if (logout) {
            runTask(state.logout());
            QVERIFY(!state.settings());
        }
        signIn(QStringLiteral("theme-next"));
        // The next account's own settings carry a system id and a light dashboard theme.
        const AppSettings next({ .systemId = QStringLiteral("sys-next"),
            .dashboardConfig = DashboardConfig::emptyConfig().copyWith({ .theme = QStringLiteral("light") }) });
        state.setSettingsForTesting(next);
        // Confirms the state follows the newly signed-in user before it saves.
        QCOMPARE(state.currentUser()->uid, _firebase->currentUser()->uid);

        QSignalSpy stored(&theme, &ThemeProvider::themeStored);
        // The earlier dark choice must not reach this save: the record has no preference, keeps
        // its light theme, and themeStored never fires.
        QVERIFY(runTask(state.saveSettings(next)).succeeded());
        QCOMPARE(state.settings(), std::optional<AppSettings>(next));
        const AppSettings record = storedRecord();
        QCOMPARE(record.themePreference(), std::nullopt);
        QCOMPARE(record.dashboardConfig().theme(), QStringLiteral("light"));
        QCOMPARE(stored.count(), 0);
        // What is on screen stays the choice of this run.
        QCOMPARE(theme.themeMode(), AppThemeMode::dark);
        // Restores the global theme for later tests.
        ThemeController::instance().apply(AppTheme::light());
    }
};

// Creates the application and runs each private slot as a test, with init() and cleanup() around
// each one.
QTEST_MAIN(TestAppRoot)
#include "test_app_root.moc"
