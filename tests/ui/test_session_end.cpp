// When a sign-in ends (a logout, a sign-in the server refuses, another
// account signing in) the views it opened end with it: every in-window dialog
// closes (a camera's stream stops) and every pushed page goes.
#include "models/app_settings.h"
#include "models/notification.h"
#include "plugins/host_plugins.h"
#include "providers/app_state.h"
#include "providers/theme_provider.h"
#include "screens/app_root.h"
#include "screens/dashboard/dashboard_screen.h"
#include "screens/notifications/notification_detail_dialog.h"
#include "screens/notifications/notifications_screen.h"
#include "services/firebase_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "simhome/simhome.h"
#include "support/app_root_rig.h"
#include "support/auth_emulator.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/dialogs/mjpeg_view.h"
#include "ui/grid/top_sensors_editor.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/ui_state.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace quillane;
using namespace quillane::ui;
using namespace Qt::StringLiterals;

namespace {

// Builds the one notification the detail dialog is opened on, from JSON giving only its id, title,
// message and creation time.
AppNotification notification()
{
    return AppNotification::fromJson(QJsonObject {
        { u"notification_id"_s, u"n1"_s },
        { u"title"_s, u"Garage door"_s },
        { u"message"_s, u"The garage door is open."_s },
        { u"created_at"_s, u"2024-05-01T10:00:00+00:00"_s },
    });
}

} // namespace

// Each row signs one emulator account in and opens four views on top of the home page: a streaming
// camera dialog, the top-sensors editor, a pushed notifications page and its detail dialog. It
// then ends the sign-in one of three ways and checks that every one of those views is deleted. The
// fixtures are rebuilt in init, so each row starts with new preferences, a new plugin registrar
// and an emptied credential store.
class TestSessionEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;
    // Replaced in init, so each row's preferences file is in a new, empty folder.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<PreferencesStore> _store;
    // Cleared in init rather than rebuilt, because options() hands the app root its address.
    MemoryCredentialStore _credentials;
    std::unique_ptr<PluginRegistrar> _registrar;
    // Kept so that the refused row can force a token refresh on the same plugin the service signed
    // in through.
    std::shared_ptr<AccountAuthPlugin> _auth;
    std::unique_ptr<FirebaseService> _firebase;
    std::vector<std::unique_ptr<SettingsService>> _themeSettings;

    // Needs init to have run first, since it passes the raw pointers of _firebase and _store.
    AppRootOptions options()
    {
        return testing::appRootOptions(_firebase.get(), _store.get(), &_credentials, _themeSettings);
    }

    // Creates a fresh account from name with a fixed password, signs the service into it and
    // returns its uid. QVERIFY is wrapped in a lambda because it returns from its enclosing
    // function and this one returns a QString. A failed sign-in marks the test failed, but signIn
    // still returns the uid.
    QString signIn(const QString &name)
    {
        const QString email = _emulator->newEmail(name);
        const QString uid = _emulator->createAccount(email, u"password-1"_s);
        [&] { QVERIFY(runTask(_firebase->signInWithEmailAndPassword(email, u"password-1"_s)).succeeded()); }();
        return uid;
    }

    static MyApp *myApp(BootstrapApp &root) { return testing::myApp(root); }
    static AuthWrapper *wrapper(BootstrapApp &root) { return testing::authWrapper(root); }

private Q_SLOTS:
    void initTestCase()
    {
        _emulator = AuthEmulator::withoutOwnAccounts();
        // The emulator is shared by every row; without it no row can sign in, so the whole case
        // fails at once with the reason given.
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
    }

    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines());
        _dir = std::make_unique<QTemporaryDir>();
        _store = std::make_unique<PreferencesStore>(_dir->filePath(u"prefs.json"_s));
        _credentials.secrets.clear();
        _registrar = std::make_unique<PluginRegistrar>();
        HostPluginOptions plugins;
        plugins.credentials = std::make_shared<MemoryCredentialStore>();
        // Points the auth plugin at the emulator's host and port.
        plugins.auth = FirebaseAuthConfig::emulator(_emulator->hostAndPort());
        registerHostPlugins(*_registrar, plugins);
        auto app = _registrar->find<CloudAppPlugin>();
        // The app must be initialized before auth() is taken from it.
        QVERIFY(runTask(app->initializeApp(FirebaseService::firebaseOptions())).succeeded());
        _auth = app->auth();
        _firebase = std::make_unique<FirebaseService>(_auth);
    }

    void cleanup()
    {
        // Signs out after each row, so the next row does not start under a user who is still
        // signed in. The check covers an init that failed before _firebase was made.
        if (_firebase)
            runTask(_firebase->signOut());
    }

    void theViewsOfASignInEndWithIt_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("a logout") << u"logout"_s;
        QTest::newRow("a sign-in the server refuses") << u"refused"_s;
        QTest::newRow("another account signs in") << u"another account"_s;
    }
    void theViewsOfASignInEndWithIt()
    {
        QFETCH(QString, end);
        simhome::SimHome home;
        // The simulated home serves the camera's stream.
        QVERIFY(home.listen());
        const QString uid = signIn(u"session"_s);
        BootstrapApp root(options());
        root.resize(1280, 720);
        root.show();
        // QTRY spins the event loop until start-up is done and the signed-in account's home page
        // shows.
        QTRY_VERIFY(root.isInitialized());
        QTRY_VERIFY(wrapper(root)->showsHome());
        AppState &state = myApp(root)->appState();
        PageStack *pages = myApp(root)->pages();
        // Points the state at the simulated home with its token, which the camera dialog needs to
        // fetch a stream.
        state.setSettingsForTesting(makeSettings(
            {}, { u"sensor.outside_temperature"_s }, HomeAssistantConfig { home.baseUrl().toString(), home.token() }));
        const EntityPtr camera = makeEntity(u"camera.front_door"_s, u"idle"_s, u"Front Door"_s);
        state.setEntitiesForTesting(
            { camera, makeEntity(u"sensor.outside_temperature"_s, u"12"_s, u"Outside Temperature"_s) });
        auto *dashboard = root.findChild<DashboardScreen *>();
        QVERIFY(dashboard);

        // The camera streaming, the top-sensors editor over it, and a pushed
        // notifications page with a notification's dialog.
        QPointer<EntityDialogFrame> cameraDialog
            = EntityDialogFrame::open(camera, { &state, &myApp(root)->themeProvider() }, dashboard);
        QPointer<MjpegView> stream = cameraDialog->findChild<MjpegView *>();
        QVERIFY(stream);
        // Waits for at least one decoded picture, so the stream is running before the sign-in
        // ends.
        QTRY_VERIFY(stream->decodedPictures() >= 1);
        QPointer<TopSensorsEditor> editor = dashboard->showTopSensorsEditor();
        QVERIFY(editor);
        // Each QPointer turns null once its view is deleted, which is how the checks after the end
        // see the view went.
        QPointer<NotificationsScreen> page = new NotificationsScreen(state);
        pages->push(page);
        QPointer<NotificationDetailDialog> detail = page->openDetail(notification());
        QVERIFY(detail);
        // Two pages: the root page plus the pushed notifications page.
        QCOMPARE(pages->depth(), 2);

        if (end == u"logout"_s) {
            QVERIFY(runTask(state.logout()).succeeded());
        } else if (end == u"refused"_s) {
            // Disabling the account makes the forced ID-token refresh fail, as a server refusing
            // the sign-in would.
            _emulator->disableAccount(uid);
            QVERIFY(!runTask(_auth->getIdToken(true)).succeeded());
        } else {
            // A second account signs in over the first, with no logout in between.
            signIn(u"session-next"_s);
        }

        // QTRY retries while the event loop runs, since the views may close after the call that
        // ended the sign-in.
        QTRY_VERIFY(!ModalOverlay::current(&root));
        QCOMPARE(pages->depth(), 1);
        QTRY_VERIFY(!cameraDialog && !editor && !detail && !page);
        // The stream lives inside the camera dialog, so it goes with it.
        QVERIFY(!stream);
        // The home page is what the sign-in state calls for now.
        QTRY_COMPARE(wrapper(root)->showsHome(), end == u"another account"_s);
    }
};

QTEST_MAIN(TestSessionEnd)
#include "test_session_end.moc"
