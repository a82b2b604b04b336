// The whole application core, headless, on real peers: an account signed in at
// the Auth Emulator, the simulated customer service listing one system, and the
// simulated home on 127.0.0.1 behind it.
#include "providers/app_state.h"
#include "services/firebase_service.h"
#include "services/home_assistant_service.h"
#include "services/location_service.h"
#include "services/preferences_store.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "utils/logging.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestAppStateEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }
    void initTestCase() { logging::install(); }

    void fromSignInToLogout()
    {
        LogCapture log;
        AppStateFixture f;
        QVERIFY2(f.ready(), qPrintable(f.problem()));

        // Signed in at the Auth Emulator; the customer service lists one system.
        QVERIFY(f.signInNewAccount(u"e2e"_s));
        f.home().createNotification(u"Welcome"_s, u"Read [the guide](https://guide.example/start)"_s, u"welcome"_s);
        AppState &state = f.makeState();
        QTRY_VERIFY(state.settings().has_value());
        QVERIFY(!state.settings()->homeAssistantConfig());

        // The account check starts the automatic configuration; the one system is configured.
        runTask(state.autoConfigureFirstSystem(), 20000);
        QCOMPARE(state.settings()->systemId(), u"demo-system"_s);
        QVERIFY(log.contains(u"[AppState] System configuration complete"_s));

        // Connected to the simulated home; a state change arrives.
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 10000);
        QVERIFY(!state.entities().isEmpty());
        QTRY_VERIFY(!state.entityAreaMap().isEmpty());
        // The automatic refresh's first pass (states, then notifications) has
        // ended too, so no snapshot taken before the change below replaces it.
        QTRY_VERIFY_WITH_TIMEOUT(!state.isStartingUp() && log.count(u"[Notifications] Refresh complete"_s) >= 2, 10000);
        const QString lamp = u"light.living_room_lamp"_s;
        QVERIFY(state.entity(lamp));
        QSignalSpy changedIds(&state, &AppState::entitiesChanged);
        f.home().setState(lamp, u"on"_s, { { u"brightness"_s, 200 } });
        QTRY_COMPARE(state.entity(lamp)->state(), u"on"_s);
        QCOMPARE(state.entity(lamp)->attributes().value(u"brightness"_s).toInt(), 200);
        QVERIFY(changedIds.count() >= 1);

        // A service call shows at once and is confirmed by the server's event.
        f.home().faults().holdResults(u"call_service"_s);
        const auto call = startTask(state.callService(u"light"_s, u"turn_off"_s, { { u"entity_id"_s, lamp } }));
        QCOMPARE(state.entity(lamp)->state(), u"off"_s); // optimistic
        QTRY_COMPARE(f.home().state(lamp).value(u"state"_s).toString(), u"off"_s);
        f.home().releaseHeldResults();
        QTRY_VERIFY(call->done);
        QVERIFY(!state.errorMessage());
        QTRY_COMPARE(state.entity(lamp)->lastChanged(), f.home().state(lamp).value(u"last_changed"_s).toString());

        // Notifications loaded.
        QTRY_VERIFY(std::any_of(state.notifications().begin(), state.notifications().end(),
            [](const AppNotification &n) { return n.id() == u"welcome"_s; }));

        // The home drops the socket; the client reconnects. The state opens a
        // lost connection again by itself, so the drop is seen as it happens.
        bool dropped = false;
        const QMetaObject::Connection watch = QObject::connect(
            &state, &AppState::connectionChanged, [&state, &dropped] { dropped = dropped || !state.isConnected(); });
        f.home().closeAllClients();
        QTRY_VERIFY(dropped);
        QObject::disconnect(watch);
        runTask(state.connectToHomeAssistant()); // pull-to-refresh / "Try Again"
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 10000);
        QVERIFY(!state.isLoading());
        f.home().setState(lamp, u"on"_s, {});
        QTRY_COMPARE(state.entity(lamp)->state(), u"on"_s);

        // Logout clears everything.
        runTask(state.logout());
        QVERIFY(!state.settings());
        QVERIFY(state.entities().isEmpty());
        QVERIFY(state.notifications().isEmpty());
        QVERIFY(state.entityAreaMap().isEmpty());
        QVERIFY(!f.firebase().currentUser());
        QVERIFY(!f.location().isTracking());
        QVERIFY(!f.preferences().contains(u"app_settings"_s));
        QVERIFY(f.credentials().secrets.isEmpty());
        QTRY_COMPARE(f.home().connectedClients(), 0);
        QVERIFY(!log.contains(f.home().token()));
    }
};

QTEST_GUILESS_MAIN(TestAppStateEndToEnd)
#include "test_app_state_end_to_end.moc"
