// A logout that could not remove the stored Home Assistant token says so on
// the sign-in screen that follows; one that removed it says nothing.
#include "models/app_settings.h"
#include "plugins/host_plugins.h"
#include "providers/app_state.h"
#include "providers/theme_provider.h"
#include "screens/account/login_screen.h"
#include "screens/app_root.h"
#include "services/firebase_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "support/auth_emulator.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/kit/message_bar.h"

#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace quillane;
using namespace quillane::ui;
using namespace Qt::StringLiterals;

// Runs a real logout against an auth emulator, once per data row; the emulator is made once in
// initTestCase and kept for every row.
class TestLogoutNotice : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;

private Q_SLOTS:
    // The refused removal, as the logout logs it.
    void init()
    {
        // Runs before each row. Besides the state's connection lines, only warnings starting with
        // these two prefixes may appear, so the refusing row can log its errors while any other
        // warning still fails the test.
        failOnUnexpectedWarnings(appStateConnectionLines()
            + QStringList {
                QStringLiteral("Error during logout: "), QStringLiteral("Error removing the Home Assistant token: ") });
    }

    void initTestCase()
    {
        _emulator = AuthEmulator::withoutOwnAccounts();
        // Without an emulator no row can sign in, so the whole case fails here with the reason
        // rather than later with a timeout.
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
    }

    void theSignInScreenTellsOfATokenLeftBehind_data()
    {
        QTest::addColumn<bool>("removalFails");
        // True sets failRemovals on the credential store the state uses, and the logout's removal
        // is then refused.
        QTest::newRow("the keyring refuses the removal") << true;
        QTest::newRow("the token is removed") << false;
    }

    void theSignInScreenTellsOfATokenLeftBehind()
    {
        QFETCH(bool, removalFails);
        // Each row gets its own temporary folder, so the preferences file starts empty and is
        // deleted when the row ends.
        QTemporaryDir dir;
        PreferencesStore store(dir.filePath(u"prefs.json"_s));
        MemoryCredentialStore credentials;
        PluginRegistrar registrar;
        HostPluginOptions plugins;
        // The plugins get a separate credential store; only credentials, the one handed to the
        // state and settings, is inspected and made to refuse removals.
        plugins.credentials = std::make_shared<MemoryCredentialStore>();
        plugins.auth = FirebaseAuthConfig::emulator(_emulator->hostAndPort());
        registerHostPlugins(registrar, plugins);
        auto app = registrar.find<CloudAppPlugin>();
        QVERIFY(runTask(app->initializeApp(FirebaseService::firebaseOptions())).succeeded());
        FirebaseService firebase(app->auth());
        // A fresh address per row, so the second row does not meet the account the first one
        // created.
        const QString email = _emulator->newEmail(u"logout-notice"_s);
        _emulator->createAccount(email, u"password-1"_s);
        QVERIFY(runTask(firebase.signInWithEmailAndPassword(email, u"password-1"_s)).succeeded());

        AppState::Dependencies deps;
        deps.firebase = &firebase;
        deps.preferences = &store;
        deps.credentials = &credentials;
        deps.customerServiceUrl = u"http://127.0.0.1:9"_s;
        deps.startUp = false;
        AppState state(std::move(deps));
        SettingsService themeSettings(store, credentials);
        // A clock fixed at noon keeps the theme the same whatever time the test runs.
        ThemeProvider theme(themeSettings, [] { return QTime(12, 0); });

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // The home page is a bare widget: the row only looks at which page the wrapper shows, not
        // at what home contains.
        auto *wrapper = new AuthWrapper(
            state, theme, firebase, [](AppState &, ThemeProvider &) { return new QWidget; }, &window);
        layout->addWidget(wrapper);
        window.resize(800, 600);
        window.show();
        // The user signed in above, so the wrapper reaches home on its own; the ten seconds allow
        // for the auth state arriving asynchronously.
        QTRY_VERIFY_WITH_TIMEOUT(wrapper->showsHome(), 10000);
        // A configured home, its token in the keyring.
        const AppSettings home({ .homeAssistantConfig = HomeAssistantConfig { u"http://127.0.0.1:9"_s, u"token-1"_s },
            .dashboardConfig = DashboardConfig::emptyConfig() });
        QVERIFY(runTask(state.saveSettings(home)).succeeded());
        // The token being in the store before the logout is what lets the second row's later
        // absence prove the logout removed it.
        QVERIFY(credentials.secrets.contains(CredentialStore::homeAssistantTokenEntry));
        // Set only after the save, so only the logout's removal is refused, never the save's
        // write.
        credentials.failRemovals = removalFails;

        // The logout reports success in both rows; a refused removal does not fail it.
        QVERIFY(runTask(state.logout()).succeeded());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(wrapper->current()), 10000);
        // The entry survives exactly in the row where removals are refused.
        QCOMPARE(credentials.secrets.contains(CredentialStore::homeAssistantTokenEntry), removalFails);
        // The notice comes with the sign-in screen, or not at all.
        MessageBar *bar = MessageBar::current(&window);
        if (removalFails) {
            QVERIFY(bar);
            QCOMPARE(bar->text(),
                u"Signed out, but the stored Home Assistant access could not be removed. "
                "Removing it will be retried at the next start."_s);
        } else {
            // On failure the message shows the unexpected bar's text.
            QVERIFY2(!bar, qPrintable(bar ? bar->text() : QString()));
        }
    }
};

QTEST_MAIN(TestLogoutNotice)
#include "test_logout_notice.moc"
