// The application state's entities, service calls, favourites and dashboard
// configuration, against the simulated home and customer service on 127.0.0.1
// and an account at the Auth Emulator.
#include "providers/app_state.h"
#include "providers/optimistic_update.h"
#include "services/home_assistant_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "services/watch_connectivity_manager.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "support/app_state_domains.h"
#include "support/app_state_fixture.h"
#include "support/app_state_test_case.h"
#include "support/barriers.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "utils/logging.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace quillane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Builds an entity from the same JSON shape a server state has: `entity_id`, `state` and
// `attributes`. Without `attributes` the entity has an empty attribute object, which the
// optimistic tests compare against exactly.
EntityPtr entityOf(const QString &id, const QString &state, const QJsonObject &attributes = {})
{
    return HassEntity::fromJson({ { QStringLiteral("entity_id"), id }, { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), attributes } });
}

// Keeps the list's order, so the tests can check that an event replaced an entity in place or
// appended it at the end.
QStringList idsOf(const QList<EntityPtr> &entities)
{
    QStringList ids;
    for (const EntityPtr &entity : entities)
        ids << entity->entityId();
    return ids;
}

// Builds the service-call data with `entity_id` as its first key and then each field of `extra` in
// the QJsonObject's own key order. For example, `dataFor("lock.front_door", {{"not_a_field", 1}})`
// gives `{entity_id, not_a_field}`.
json::OrderedObject dataFor(const QString &entityId, const QJsonObject &extra = {})
{
    json::OrderedObject data { { QStringLiteral("entity_id"), entityId } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        data.insert(it.key(), QJsonValue(it.value()));
    return data;
}

// Starts from the empty dashboard and replaces only the favourites, so two dashboards built here
// differ in nothing but that list and its order.
DashboardConfig dashboardWith(const QStringList &favorites)
{
    return DashboardConfig::emptyConfig().copyWith({ .favoriteEntityIds = favorites });
}

// A watch link that counts the contexts it hands over; `supported` tells
// whether a watch answers at all.
class CountingWatchLink : public WatchLink {
public:
    // The counter is only pointed to, not owned: the `int` it points at must outlive the link,
    // which is why the test keeps it on its own stack frame for the whole test.
    explicit CountingWatchLink(bool supported, int *contexts)
        : _supported(supported)
        , _contexts(contexts)
    {
    }
    // Support and pairing give the same answer, so a link is either a paired watch or no watch at
    // all; the data rows cover both cases.
    QCoro::Task<bool> isSupported() override { co_return _supported; }
    QCoro::Task<bool> isPaired() override { co_return _supported; }
    QCoro::Task<> updateApplicationContext(json::OrderedObject) override
    {
        // Each context handed over adds one to the caller's counter. The payload is not looked at:
        // only the count is checked.
        ++*_contexts;
        co_return;
    }

private:
    bool _supported;
    int *_contexts;
};

} // namespace

// Each test builds its state through the fixture, and failures are read from the captured log;
// both come from the base test case.
class TestAppStateEntities : public AppStateTestCase {
    Q_OBJECT

    AppSettings homeSettings(const DashboardConfig &dashboard = DashboardConfig::emptyConfig()) const
    {
        // Points at the simulated home's URL and token under the system id `demo-system`. This is
        // also the id under which the customer-service tests read the uploaded dashboard back.
        return AppSettings(AppSettings::Fields {
            .homeAssistantConfig = HomeAssistantConfig { f->home().baseUrl().toString(), f->home().token() },
            .systemId = QStringLiteral("demo-system"),
            .dashboardConfig = dashboard,
        });
    }

    // A state that has not started, seeded with settings for the simulated home and these entities.
    AppState &seededState(
        const QList<EntityPtr> &entities, const DashboardConfig &dashboard = DashboardConfig::emptyConfig())
    {
        // A fresh account for every seeded state, so the settings saved and uploaded in one test
        // row never meet another row's.
        f->signInNewAccount();
        // With `startUp` off, nothing loads or connects. The state has no WebSocket, so a service
        // call from it goes over REST, as the REST test shows.
        AppState &state = f->makeState(AppStateFixture::Options { .startUp = false });
        // The settings and entities are put in directly instead of loaded; that is why the tests
        // here can begin from any entity list they choose.
        state.setSettingsForTesting(homeSettings(dashboard));
        state.setEntitiesForTesting(entities);
        return state;
    }

private Q_SLOTS:
    // --- the optimistic state ---

    void optimisticStateTable_data()
    {
        // Each row gives the service, the state before the call, and the state the optimistic
        // change shows at once.
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        QTest::newRow("turn_on") << u"turn_on"_s << u"off"_s << u"on"_s;
        QTest::newRow("turn_off") << u"turn_off"_s << u"on"_s << u"off"_s;
        QTest::newRow("toggle on") << u"toggle"_s << u"on"_s << u"off"_s;
        QTest::newRow("toggle off") << u"toggle"_s << u"off"_s << u"on"_s;
        // A toggle turns anything that is not `on` into `on`; the rows with `unavailable` and
        // `open` show this.
        QTest::newRow("toggle unavailable") << u"toggle"_s << u"unavailable"_s << u"on"_s;
        QTest::newRow("toggle open") << u"toggle"_s << u"open"_s << u"on"_s;
        QTest::newRow("lock") << u"lock"_s << u"unlocked"_s << u"locked"_s;
        QTest::newRow("unlock") << u"unlock"_s << u"locked"_s << u"unlocked"_s;
        QTest::newRow("media_play") << u"media_play"_s << u"paused"_s << u"playing"_s;
        // `media_play_pause` pauses only while playing; from any other state, such as `idle`, it
        // shows `playing`.
        QTest::newRow("media_play_pause playing") << u"media_play_pause"_s << u"playing"_s << u"paused"_s;
        QTest::newRow("media_play_pause idle") << u"media_play_pause"_s << u"idle"_s << u"playing"_s;
        QTest::newRow("media_pause") << u"media_pause"_s << u"playing"_s << u"paused"_s;
        QTest::newRow("start") << u"start"_s << u"docked"_s << u"cleaning"_s;
        QTest::newRow("pause") << u"pause"_s << u"cleaning"_s << u"paused"_s;
        QTest::newRow("stop") << u"stop"_s << u"cleaning"_s << u"idle"_s;
        QTest::newRow("return_to_base") << u"return_to_base"_s << u"cleaning"_s << u"returning"_s;
        QTest::newRow("alarm_arm_home") << u"alarm_arm_home"_s << u"disarmed"_s << u"armed_home"_s;
        QTest::newRow("alarm_arm_away") << u"alarm_arm_away"_s << u"disarmed"_s << u"armed_away"_s;
        QTest::newRow("alarm_disarm") << u"alarm_disarm"_s << u"armed_away"_s << u"disarmed"_s;
        // A service with no optimistic mapping leaves the state as it was: `set_hvac_mode` keeps
        // `heat` and `open_cover` keeps `closed`.
        QTest::newRow("set_hvac_mode") << u"set_hvac_mode"_s << u"heat"_s << u"heat"_s;
        QTest::newRow("open_cover") << u"open_cover"_s << u"closed"_s << u"closed"_s;
    }

    void optimisticStateTable()
    {
        QFETCH(QString, service);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        // `stateAfter` is checked on its own, with no state object or server involved.
        QCOMPARE(optimistic::stateAfter(service, current), expected);
    }

    // Each row is a call on `light.kitchen`, which starts `off` with brightness 10 and colour
    // temperature 300, together with the state and attributes it must show before the server
    // answers.
    void optimisticChangesShowAtOnce_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QJsonObject>("attributes");
        // The same starting attributes as the test body's `start`; the "nothing changes" row
        // expects exactly these.
        const QJsonObject start { { u"brightness"_s, 10 }, { u"color_temp"_s, 300 } };
        // Brightness 10 becomes 128, colour temperature 300 stays, and `turn_on` turns `off` into
        // `on`.
        QTest::newRow("brightness with turn_on") << u"turn_on"_s << QJsonObject { { u"brightness"_s, 128 } } << u"on"_s
                                                 << QJsonObject { { u"brightness"_s, 128 }, { u"color_temp"_s, 300 } };
        // Only `color_temp`, `hs_color` (a null value too) and `volume_level` are copied. `effect`
        // and `transition` are sent but do not show in the attributes.
        QTest::newRow("colour, volume and colour temperature are copied, nothing else")
            << u"turn_on"_s
            << QJsonObject { { u"color_temp"_s, 200 }, { u"hs_color"_s, QJsonValue::Null }, { u"volume_level"_s, 0.5 },
                   { u"effect"_s, u"colorloop"_s }, { u"transition"_s, 2 } }
            << u"on"_s
            << QJsonObject { { u"brightness"_s, 10 }, { u"color_temp"_s, 200 }, { u"hs_color"_s, QJsonValue::Null },
                   { u"volume_level"_s, 0.5 } };
        // Kelvin is copied as a field of its own; the old `color_temp` of 300 stays beside it and
        // is not converted.
        QTest::newRow("colour temperature in kelvin")
            << u"turn_on"_s << QJsonObject { { u"color_temp_kelvin"_s, 3000 } } << u"on"_s
            << QJsonObject { { u"brightness"_s, 10 }, { u"color_temp"_s, 300 }, { u"color_temp_kelvin"_s, 3000 } };
        // `set_temperature` has no state mapping, so the state stays `off`, but the temperature of
        // 21.5 is still copied into the attributes.
        QTest::newRow("temperature only")
            << u"set_temperature"_s << QJsonObject { { u"temperature"_s, 21.5 } } << u"off"_s
            << QJsonObject { { u"brightness"_s, 10 }, { u"color_temp"_s, 300 }, { u"temperature"_s, 21.5 } };
        QTest::newRow("nothing changes") << u"set_hvac_mode"_s << QJsonObject() << u"off"_s << start;
    }

    void optimisticChangesShowAtOnce()
    {
        QFETCH(QString, service);
        QFETCH(QJsonObject, data);
        QFETCH(QString, state);
        QFETCH(QJsonObject, attributes);
        const QJsonObject start { { QStringLiteral("brightness"), 10 }, { QStringLiteral("color_temp"), 300 } };
        // A second entity is present so the test can check that only the called entity is reported
        // and that the list order is kept.
        AppState &app = seededState({ entityOf(QStringLiteral("light.kitchen"), QStringLiteral("off"), start),
            entityOf(QStringLiteral("switch.fan"), QStringLiteral("on")) });
        QSignalSpy changed(&app, &AppState::changed);
        QSignalSpy entities(&app, &AppState::entitiesChanged);
        // Started rather than run, so the checks below see the state before the server has
        // answered.
        const auto call = startTask(
            app.callService(QStringLiteral("light"), service, dataFor(QStringLiteral("light.kitchen"), data)));
        // At once, before the server has answered.
        QCOMPARE(app.entities().at(0)->state(), state);
        QCOMPARE(app.entities().at(0)->attributes(), attributes);
        // The optimistic copy keeps the entity's kind, so views that pick a widget by kind show
        // the same control.
        QCOMPARE(app.entities().at(0)->kind(), EntityKind::light);
        // The optimistic change is a single notification of each kind, and the entity signal names
        // only the called id.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(entities.count(), 1);
        QCOMPARE(entities.first().first().toStringList(), QStringList { QStringLiteral("light.kitchen") });
        QCOMPARE(
            idsOf(app.entities()), (QStringList { QStringLiteral("light.kitchen"), QStringLiteral("switch.fan") }));
        // The call is let finish before the test ends.
        QTRY_VERIFY(call->done);
    }

    // Settings without a home configuration make a call do nothing at all: it shows no change,
    // sends no request and reports no error.
    void withoutAConfigurationNothingHappens()
    {
        f->signInNewAccount();
        AppState &app = f->makeState(AppStateFixture::Options { .startUp = false });
        app.setSettingsForTesting(AppSettings());
        app.setEntitiesForTesting({ entityOf(QStringLiteral("light.kitchen"), QStringLiteral("off")) });
        QSignalSpy changed(&app, &AppState::changed);
        runTask(app.callService(
            QStringLiteral("light"), QStringLiteral("turn_on"), dataFor(QStringLiteral("light.kitchen"))));
        QCOMPARE(app.entities().at(0)->state(), QStringLiteral("off"));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!app.errorMessage());
        // No request of any kind reached the simulated home.
        QVERIFY(f->home().requests().isEmpty());
    }

    // --- WebSocket or REST ---

    void withoutTheWebSocketCallsGoOverRest()
    {
        // A seeded state never opened the socket, so this call has to travel as a REST POST to
        // `/api/services/<domain>/<service>`.
        AppState &app = seededState({ entityOf(QStringLiteral("light.kitchen"), QStringLiteral("off")) });
        runTask(app.callService(
            QStringLiteral("light"), QStringLiteral("turn_on"), dataFor(QStringLiteral("light.kitchen"))));
        QVERIFY(!app.errorMessage());
        // Exactly one POST is made, and its JSON body carries the entity id taken from the call
        // data.
        const auto posts = f->home().requestsTo(QStringLiteral("/api/services/light/turn_on"));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(posts.first().body).object().value(QStringLiteral("entity_id")).toString(),
            QStringLiteral("light.kitchen"));
        // Nothing follows a REST call: the optimistic state stays.
        QCOMPARE(app.entities().at(0)->state(), QStringLiteral("on"));
    }

    void authenticatedCallsGoOverTheWebSocket()
    {
        // The fixture may fail to connect, so the pointer is checked before it is used.
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &app = *connected;
        const QString id = QStringLiteral("light.living_room_lamp");
        QVERIFY(app.entity(id));
        // Cleared so that the frames and requests counted below come only from this call.
        f->home().clearRecords();
        runTask(app.callService(QStringLiteral("light"), QStringLiteral("turn_off"), dataFor(id)));
        QVERIFY(!app.errorMessage());
        // One `call_service` frame and no REST POST show that an open socket takes precedence over
        // REST.
        QCOMPARE(f->home().framesOfType(QStringLiteral("call_service")).size(), 1);
        QVERIFY(f->home().requestsTo(QStringLiteral("/api/services/light/turn_off")).isEmpty());
        // The server's event confirms it.
        QTRY_COMPARE(app.entity(id)->state(), QStringLiteral("off"));
    }

    // A call that fails did not do what the optimistic change showed: the
    // entity goes back to its last state from the server, unless a newer one
    // has arrived meanwhile, and the failure is logged and reported.
    void aFailedCallGoesBackToTheServersState_data()
    {
        QTest::addColumn<QString>("setup"); // "websocket", "rest" or "home gone"
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<bool>("failAfterChange"); // the home changes the entity, then fails the call
        QTest::addColumn<QString>("shown"); // at once
        QTest::addColumn<QString>("after"); // once the call has failed
        const QJsonObject refused { { u"not_a_field"_s, 1 } }; // the home refuses the call and changes nothing
        // The lock is shown as `unlocked` at once. The home refuses the unknown field, so the
        // state goes back to `locked`, the last state the server sent.
        QTest::newRow("lock refused") << u"websocket"_s << u"lock"_s << u"unlock"_s << u"lock.front_door"_s << refused
                                      << false << u"unlocked"_s << u"locked"_s;
        QTest::newRow("alarm panel refused")
            << u"websocket"_s << u"alarm_control_panel"_s << u"alarm_arm_away"_s << u"alarm_control_panel.quillane"_s
            << refused << false << u"armed_away"_s << u"disarmed"_s;
        // The home applies the unlock and then fails the call. Its state event arrives first, so
        // the state stays `unlocked` instead of being put back.
        QTest::newRow("a newer server state came first")
            << u"websocket"_s << u"lock"_s << u"unlock"_s << u"lock.front_door"_s << QJsonObject() << true
            << u"unlocked"_s << u"unlocked"_s;
        // The seeded entity starts `off`. The POST answers 500, so `on` is shown and then goes
        // back to `off`.
        QTest::newRow("REST call failed") << u"rest"_s << u"switch"_s << u"turn_on"_s << u"switch.coffee_maker"_s
                                          << QJsonObject() << false << u"on"_s << u"off"_s;
        // The socket is gone and reconnection is held, so the call cannot reach the home and the
        // state goes back to `off`.
        QTest::newRow("home gone") << u"home gone"_s << u"switch"_s << u"turn_on"_s << u"switch.coffee_maker"_s
                                   << QJsonObject() << false << u"on"_s << u"off"_s;
    }
    void aFailedCallGoesBackToTheServersState()
    {
        QFETCH(QString, setup);
        QFETCH(QString, domain);
        QFETCH(QString, service);
        QFETCH(QString, entityId);
        QFETCH(QJsonObject, extra);
        QFETCH(bool, failAfterChange);
        QFETCH(QString, shown);
        QFETCH(QString, after);
        AppState *app = nullptr;
        // Only the REST row uses a seeded state; the other rows need a connected one.
        if (setup == QLatin1String("rest")) {
            app = &seededState({ entityOf(entityId, QStringLiteral("off")) });
            // Only this service's path answers 500, so other requests still work.
            f->home().faults().forceStatus(u"/api/services/%1/%2"_s.arg(domain, service), 500);
        } else {
            app = f->connectedState();
            QVERIFY(app);
        }
        if (setup == QLatin1String("home gone")) {
            f->holdWaits = true; // the reconnection waits
            // The test waits for the disconnection so the call is made with no socket.
            f->home().close();
            QTRY_VERIFY(!app->isConnected());
        }
        // The home first changes the entity and only then answers the call with an error. This is
        // used only with empty extra data, so the change itself is valid.
        if (failAfterChange)
            f->home().faults().failResults(QStringLiteral("call_service"), u"home_assistant_error"_s, u"Jammed"_s);
        QVERIFY(app->entity(entityId));
        // This form returns the outcome, so the test can read both the kind and the failure text
        // of the call.
        const auto call = startTask(app->callServiceForOutcome(domain, service, dataFor(entityId, extra)));
        QCOMPARE(app->entity(entityId)->state(), shown);
        QTRY_VERIFY_WITH_TIMEOUT(call->done, 10000);
        // The failure text carries a fixed prefix, becomes the state's error message, and is
        // logged with `domain.service`.
        QCOMPARE(call->value->kind, ServiceCallOutcome::Kind::failed);
        QVERIFY2(call->value->failure.startsWith(QStringLiteral("Failed to call service: ")),
            qPrintable(call->value->failure));
        QCOMPARE(app->errorMessage(), call->value->failure);
        QCOMPARE(app->entity(entityId)->state(), after);
        QVERIFY(log->contains(u"[AppState] Service call %1.%2 failed: "_s.arg(domain, service)));
    }

    // A failure message is not cleared by a later call that succeeds.
    void aLaterSuccessfulCallKeepsTheFailureMessage()
    {
        AppState &app = seededState({ entityOf(QStringLiteral("light.kitchen"), QStringLiteral("off")) });
        f->home().faults().forceStatus(QStringLiteral("/api/services/light/turn_on"), 500);
        QSignalSpy changed(&app, &AppState::changed);
        runTask(app.callService(
            QStringLiteral("light"), QStringLiteral("turn_on"), dataFor(QStringLiteral("light.kitchen"))));
        QVERIFY(app.errorMessage()->startsWith(QStringLiteral("Failed to call service: Exception: ")));
        QCOMPARE(changed.count(), 2); // the optimistic change, the failure (with the state put back)
        // The faults are cleared so that the second call succeeds.
        f->home().faults().clear();
        const QString message = *app.errorMessage();
        runTask(app.callService(
            QStringLiteral("light"), QStringLiteral("turn_off"), dataFor(QStringLiteral("light.kitchen"))));
        QCOMPARE(app.errorMessage(), message);
    }

    // A call that fails only after the logout tells nothing about the next
    // account's home: its failure is not written into the state.
    void aCallThatFailsAfterALogoutLeavesNoMessage()
    {
        AppState &app = seededState({ entityOf(QStringLiteral("light.kitchen"), QStringLiteral("off")) });
        f->home().faults().forceStatus(QStringLiteral("/api/services/light/turn_on"), 500);
        // Started rather than run, so the logout below comes while the failing request is still
        // unanswered.
        const auto call = startTask(app.callServiceForOutcome(
            QStringLiteral("light"), QStringLiteral("turn_on"), dataFor(QStringLiteral("light.kitchen"))));
        // The request is on its way; the logout runs before its answer is read.
        QVERIFY(runTask(app.logout()).succeeded());
        // The call itself still fails; only the state's error message stays empty.
        QTRY_VERIFY(call->done);
        QCOMPARE(call->value->kind, ServiceCallOutcome::Kind::failed);
        // On failure, the assertion prints the message that was left behind.
        QVERIFY2(!app.errorMessage(), qPrintable(app.errorMessage().value_or(QString())));
    }

    // State changes the client has read but not yet delivered when the home is
    // left belong to no home: they do not fill the emptied list again.
    void eventsQueuedAtALogoutAreDropped()
    {
        AppState *app = f->connectedState();
        QVERIFY(app);
        QVERIFY(!app->entities().isEmpty());
        // Shared with the handler: it is set at the first signal, so later signals of the burst
        // start no second logout.
        std::shared_ptr<Outcome<void>> logout;
        connect(&app->haService(), &HomeAssistantService::stateUpdates, this, [&]() {
            if (!logout)
                logout = startTask(app->logout()); // the first of the burst: the rest is queued behind it
        });
        // There are 200 state changes in a row, so most of them are already read but not yet
        // delivered when the logout starts.
        f->home().pushBurst(200);
        QTRY_VERIFY(logout && logout->done);
        // Delivers whatever was still queued after the logout ended; any leftover event would now
        // refill the list and fail the check below.
        QCoreApplication::processEvents();
        // On failure, prints how many entities came back.
        QVERIFY2(app->entities().isEmpty(), qPrintable(QString::number(app->entities().size())));
        QVERIFY(!app->settings());
    }

    // An id that is not in the list gets no optimistic change and no signal, but the request is
    // still sent to the home.
    void aCallForAnUnlistedEntityIsStillSent()
    {
        AppState &app = seededState({ entityOf(QStringLiteral("light.kitchen"), QStringLiteral("off")) });
        QSignalSpy changed(&app, &AppState::changed);
        runTask(app.callService(
            QStringLiteral("light"), QStringLiteral("turn_on"), dataFor(QStringLiteral("light.living_room"))));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(f->home().requestsTo(QStringLiteral("/api/services/light/turn_on")).size(), 1);
    }

    // --- events and full loads ---

    void eventsReplaceInPlaceOrAppend()
    {
        // Two known entities, so an update can both replace one in place and add a new id after
        // them.
        AppState &app = seededState({ entityOf(QStringLiteral("light.a"), QStringLiteral("off")),
            entityOf(QStringLiteral("light.b"), QStringLiteral("off")) });
        QSignalSpy changed(&app, &AppState::changed);
        QSignalSpy replaced(&app, &AppState::entitiesChanged);
        QSignalSpy added(&app, &AppState::entitiesAdded);
        QSignalSpy reset(&app, &AppState::entityListReset);
        // Replacing `light.a` keeps its index 0 and emits `entitiesChanged`.
        app.applyStateUpdate(entityOf(QStringLiteral("light.a"), QStringLiteral("on")));
        // `sun.sun` is new, so it is appended at index 2 and reported through `entitiesAdded`;
        // neither update resets the list.
        app.applyStateUpdate(entityOf(QStringLiteral("sun.sun"), QStringLiteral("above_horizon")));
        QCOMPARE(idsOf(app.entities()),
            (QStringList { QStringLiteral("light.a"), QStringLiteral("light.b"), QStringLiteral("sun.sun") }));
        QCOMPARE(app.entities().at(0)->state(), QStringLiteral("on"));
        QCOMPARE(app.indexOf(QStringLiteral("sun.sun")), 2);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.first().first().toStringList(), QStringList { QStringLiteral("sun.sun") });
        QCOMPARE(reset.count(), 0);
    }

    // An entity of each domain of the written-out table at the simulated home:
    // a full load keeps those of the shown domains and drops the others.
    void aFullLoadKeepsOnlyTheShownDomains()
    {
        // One `<domain>.table_row` entity is set for each row before connecting, so the first full
        // load sees every domain in the table.
        QStringList excluded;
        for (const DomainShown &row : domainsShown) {
            f->home().setState(row.domain + QStringLiteral(".table_row"), QStringLiteral("on"), {});
            if (!row.shown)
                excluded << row.domain;
        }
        // The table's count of excluded domains is fixed here; a row added to or removed from the
        // table shows up as a failure.
        QCOMPARE(excluded.size(), 18);
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        for (const DomainShown &row : domainsShown) {
            const QString id = row.domain + QStringLiteral(".table_row");
            // Each entity is present exactly when its row says it is shown; the message names the
            // wrong id.
            QVERIFY2(bool(connected->entity(id)) == row.shown,
                qPrintable(id + (row.shown ? QStringLiteral(" is missing") : QStringLiteral(" is shown"))));
        }
        // Also covers the simulated home's own entities: nothing in the list is of an excluded
        // domain.
        for (const EntityPtr &entity : connected->entities())
            QVERIFY2(!isExcludedDomain(entity->domain()), qPrintable(entity->entityId()));
    }

    // An event adds `sun.sun` even though the full load leaves such an entity out.
    void anExcludedEntityFromAnEventStaysUntilTheNextFullLoad()
    {
        AppState *connected = f->connectedState();
        QVERIFY(connected);
        AppState &app = *connected;
        f->home().setState(QStringLiteral("sun.sun"), QStringLiteral("below_horizon"), {});
        QTRY_VERIFY(app.entity(QStringLiteral("sun.sun")));
        // The event's entity is appended at the end of the list.
        QCOMPARE(app.indexOf(QStringLiteral("sun.sun")), app.entities().size() - 1);
        // A new connection makes a full load, which drops the entity again.
        runTask(app.connectToHomeAssistant());
        QVERIFY(!app.entity(QStringLiteral("sun.sun")));
    }

    // `contexts` is how many contexts the link receives. With a paired watch it is 3: the three
    // updates of the favourite `light.kitchen` each hand one over, while the fan is not a
    // favourite and hands over none.
    void aFavouritesChangeGoesOnlyToAWatch_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("contexts");
        QTest::newRow("this desktop's link") << u"desktop"_s << 0;
        QTest::newRow("a link without a watch") << u"unsupported"_s << 0;
        QTest::newRow("a paired watch") << u"paired"_s << 3;
    }

    // Without a watch, a favourite's change costs what any other change
    // costs: no sync is built and nothing is logged.
    void aFavouritesChangeGoesOnlyToAWatch()
    {
        QFETCH(QString, link);
        QFETCH(int, contexts);
        int handedOver = 0;
        // The desktop link is used as it is; the other rows use the counting link, paired or
        // without a watch.
        f->useWatchLink(link == u"desktop"_s ? WatchLink::desktop()
                                             : std::make_unique<CountingWatchLink>(link == u"paired"_s, &handedOver));
        QVERIFY(runTask(f->watch().initialize()).succeeded());
        // Only a paired link activates the watch manager.
        QCOMPARE(f->watch().isActivated(), link == u"paired"_s);
        AppState &app = seededState({ entityOf(u"light.kitchen"_s, u"off"_s), entityOf(u"switch.fan"_s, u"off"_s) },
            dashboardWith({ u"light.kitchen"_s }));
        // The log is cleared so the counts below come only from the updates and the full load.
        log->clear();
        for (int i = 0; i < 3; ++i) {
            // The state alternates `on`, `off`, `on`, so each update is a real change and the last
            // one leaves `on`.
            const QString state = i % 2 == 0 ? u"on"_s : u"off"_s;
            app.applyStateUpdate(entityOf(u"light.kitchen"_s, state));
            app.applyStateUpdate(entityOf(u"switch.fan"_s, state));
        }
        // Any sync that was started has finished, so the counter is final.
        QVERIFY(queuedWorkHasRun()); // the syncs started are done
        QCOMPARE(app.entity(u"light.kitchen"_s)->state(), u"on"_s);
        QCOMPARE(handedOver, contexts);
        QCOMPARE(log->count(u"Watch not activated"_s), 0);
        // A full load still tells the watch manager, which says why nothing went.
        runTask(app.connectToHomeAssistant());
        // Without a watch, the full load logs the skip exactly once; with a paired watch it logs
        // nothing.
        QCOMPARE(log->count(u"Watch not activated, skipping sync"_s), contexts == 0 ? 1 : 0);
    }

    // --- favourites and saves ---

    void toggleFavorite_data()
    {
        // Each row gives the favourites before the toggle, the id to toggle, and the favourites
        // after it.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("add at the end") << QStringList { u"light.a"_s } << u"light.b"_s
                                        << QStringList { u"light.a"_s, u"light.b"_s };
        QTest::newRow("remove") << QStringList { u"light.a"_s, u"light.b"_s } << u"light.a"_s
                                << QStringList { u"light.b"_s };
        // When an id is listed twice, the toggle removes one occurrence, the first, so `a, b, a`
        // becomes `b, a`.
        QTest::newRow("twice listed: one goes") << QStringList { u"light.a"_s, u"light.b"_s, u"light.a"_s }
                                                << u"light.a"_s << QStringList { u"light.b"_s, u"light.a"_s };
    }

    void toggleFavorite()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, id);
        QFETCH(QStringList, after);
        AppState &app = seededState({}, dashboardWith(before));
        QSignalSpy settings(&app, &AppState::settingsChanged);
        app.toggleFavorite(id);
        // The save finishes after `toggleFavorite` returns, so the test waits for its single
        // signal.
        QTRY_COMPARE(settings.count(), 1);
        QCOMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), after);
        // A separate reader of the same preferences and credential store shows that the change was
        // written, not only held in memory.
        SettingsService stored(f->preferences(), f->credentials());
        QCOMPARE(runTask(stored.loadSettings()).value->dashboardConfig().favoriteEntityIds(), after);
    }

    void togglesDuringASaveAreNeverLost()
    {
        AppState &app = seededState({}, dashboardWith({}));
        QSignalSpy settings(&app, &AppState::settingsChanged);
        // Toggling `a`, `b`, `c` and then `a` again gives `b, c`, and each of the four saves sends
        // its own signal.
        for (const QString &id : { QStringLiteral("light.a"), QStringLiteral("light.b"), QStringLiteral("light.c"),
                 QStringLiteral("light.a") })
            app.toggleFavorite(id);
        QTRY_COMPARE(settings.count(), 4);
        const QStringList expected { QStringLiteral("light.b"), QStringLiteral("light.c") };
        QCOMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), expected);
        SettingsService stored(f->preferences(), f->credentials());
        QCOMPARE(runTask(stored.loadSettings()).value->dashboardConfig().favoriteEntityIds(), expected);
    }

    // The second toggle comes while the first one's save still waits for the
    // keyring: it builds on the first, not on the settings stored before it.
    void twoTogglesBeforeTheFirstSaveLandsKeepBoth()
    {
        AppState &app = seededState({}, dashboardWith({}));
        QSignalSpy settings(&app, &AppState::settingsChanged);
        // The keyring write is held, so the first toggle's save cannot finish yet.
        f->credentials().holdWrites = true;
        app.toggleFavorite(QStringLiteral("light.a"));
        QTRY_COMPARE(f->credentials().heldWrites(), 1);
        // The second toggle comes while the first save is still held; it must build on the first
        // toggle's result.
        app.toggleFavorite(QStringLiteral("light.b"));
        QCOMPARE(settings.count(), 0); // nothing has landed yet
        f->credentials().releaseWrites();
        // Both saves land once the writes are released, and the final list holds both ids.
        QTRY_COMPARE(settings.count(), 2);
        const QStringList expected { QStringLiteral("light.a"), QStringLiteral("light.b") };
        QCOMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), expected);
        SettingsService stored(f->preferences(), f->credentials());
        QCOMPARE(runTask(stored.loadSettings()).value->dashboardConfig().favoriteEntityIds(), expected);
    }

    void aSaveThatFailsKeepsTheOldSettings()
    {
        AppState &app = seededState({}, dashboardWith({ QStringLiteral("light.a") }));
        // Every keyring write fails from here on.
        f->credentials().failWrites = true;
        QSignalSpy changed(&app, &AppState::changed);
        runTask(app.saveSettings(homeSettings(dashboardWith({}))));
        // The failed save reports its error and keeps the old favourites; the error is its one
        // `changed` signal.
        QVERIFY(app.errorMessage()->startsWith(QStringLiteral("Failed to save settings: ")));
        QCOMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), QStringList { QStringLiteral("light.a") });
        QCOMPARE(changed.count(), 1);
        // A save that is written goes online after it: only that one arrives.
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        f->credentials().failWrites = false;
        runTask(app.saveSettings(homeSettings(dashboardWith({ QStringLiteral("light.b") }))));
        QTRY_VERIFY(f->customers().storedDashboard(QStringLiteral("demo-system")).has_value());
        // One update request in all, and it carries `light.b`.
        QCOMPARE(f->customers().requestsTo(simhome::CustomerService::dashboardUpdatePath).size(), 1);
        const QJsonObject sent
            = QJsonDocument::fromJson(*f->customers().storedDashboard(QStringLiteral("demo-system"))).object();
        QCOMPARE(DashboardConfig::fromJson(sent).favoriteEntityIds(), QStringList { QStringLiteral("light.b") });
    }

    void aSaveGoesOnlineInTheBackground()
    {
        AppState &app = seededState({});
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        runTask(app.saveSettings(homeSettings(dashboardWith({ QStringLiteral("light.x") }))));
        // The upload continues after `saveSettings` returns, so the test waits for it.
        QTRY_VERIFY(f->customers().storedDashboard(QStringLiteral("demo-system")).has_value());
        const QJsonObject sent
            = QJsonDocument::fromJson(*f->customers().storedDashboard(QStringLiteral("demo-system"))).object();
        QCOMPARE(DashboardConfig::fromJson(sent).favoriteEntityIds(), QStringList { QStringLiteral("light.x") });
    }

    void aSaveWithoutAUserAtLoadTimeStaysLocal()
    {
        f->signInNewAccount();
        AppState &app = f->makeState(AppStateFixture::Options { .startUp = false });
        // The sign-out comes after the state is built, so the state has no current user when it
        // saves.
        QVERIFY(f->signOut());
        app.setSettingsForTesting(homeSettings()); // nobody signed in: no current user
        QVERIFY(!app.currentUser());
        // The save is kept locally even with no user to upload for.
        runTask(app.saveSettings(homeSettings(dashboardWith({ QStringLiteral("light.x") }))));
        QCOMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), QStringList { QStringLiteral("light.x") });
        // Once someone is signed in, a save goes online after it: only that one arrives.
        QVERIFY(f->signInNewAccount(QStringLiteral("later-user")));
        // Loading the settings takes in the newly signed-in user.
        runTask(app.loadSettings()); // takes the user in
        QVERIFY(app.currentUser() && app.currentUser()->email == f->email());
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        runTask(app.saveSettings(homeSettings(dashboardWith({ QStringLiteral("light.y") }))));
        QTRY_VERIFY(f->customers().storedDashboard(QStringLiteral("demo-system")).has_value());
        const QList<simhome::HttpRequest> uploads
            = f->customers().requestsTo(simhome::CustomerService::dashboardUpdatePath);
        // Only the save made after the sign-in is uploaded, and it names that user's email in its
        // header.
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads[0].header("qn_customer_email"), f->email().toUtf8());
        const QJsonObject sent
            = QJsonDocument::fromJson(*f->customers().storedDashboard(QStringLiteral("demo-system"))).object();
        QCOMPARE(DashboardConfig::fromJson(sent).favoriteEntityIds(), QStringList { QStringLiteral("light.y") });
    }

    // --- the dashboard refresh ---

    void theDashboardRefresh_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QByteArray>("server"); // the customer service's dashboard; empty: none
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("notifications"); // after the load's own
        // Both dashboards are serialised the same way a stored dashboard is, and they differ only
        // in the order of the two favourites.
        const QByteArray ab = DashboardConfig::emptyConfig()
                                  .copyWith({ .favoriteEntityIds = QStringList { u"light.a"_s, u"light.b"_s } })
                                  .toJson()
                                  .toJsonText();
        const QByteArray ba = DashboardConfig::emptyConfig()
                                  .copyWith({ .favoriteEntityIds = QStringList { u"light.b"_s, u"light.a"_s } })
                                  .toJson()
                                  .toJsonText();
        QTest::newRow("equal: nothing saved")
            << QStringList { u"light.a"_s, u"light.b"_s } << ab << QStringList { u"light.a"_s, u"light.b"_s } << 0;
        // An order different from the local one counts as a change: the server's copy is taken,
        // with one more `changed` signal.
        QTest::newRow("another order is newer")
            << QStringList { u"light.a"_s, u"light.b"_s } << ba << QStringList { u"light.b"_s, u"light.a"_s } << 1;
        // A dashboard that cannot be parsed is ignored, and the local favourites stay.
        QTest::newRow("unreadable: ignored")
            << QStringList { u"light.a"_s } << QByteArray("{not json") << QStringList { u"light.a"_s } << 0;
        QTest::newRow("none at the server")
            << QStringList { u"light.a"_s } << QByteArray() << QStringList { u"light.a"_s } << 0;
    }

    void theDashboardRefresh()
    {
        QFETCH(QStringList, stored);
        QFETCH(QByteArray, server);
        QFETCH(QStringList, expected);
        QFETCH(int, notifications);
        f->signInNewAccount();
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        // An empty row value leaves the service with no dashboard at all.
        if (!server.isEmpty())
            f->customers().setStoredDashboard(QStringLiteral("demo-system"), server);
        {
            SettingsService settings(f->preferences(), f->credentials());
            // The local copy is stored before the state exists, so `loadSettings` reads it and
            // compares it with the service's copy.
            runTask(settings.saveSettings(AppSettings(AppSettings::Fields {
                .systemId = QStringLiteral("demo-system"), .dashboardConfig = dashboardWith(stored) })));
        }
        AppState &app = f->makeState(AppStateFixture::Options { .demoSystem = false, .startUp = false });
        QSignalSpy changed(&app, &AppState::changed);
        runTask(app.loadSettings());
        // The refresh asks for the user config exactly once.
        QCOMPARE(f->customers().requestsTo(simhome::CustomerService::userConfigPath).size(), 1);
        QCOMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), expected);
        // One signal comes from the load itself; taking the server's copy adds one more.
        QCOMPARE(changed.count(), 1 + notifications);
        // A refresh only reads from the service; it never uploads, whichever copy it keeps.
        QVERIFY(f->customers().requestsTo(simhome::CustomerService::dashboardUpdatePath).isEmpty());
    }

    void aHungCustomerServiceDoesNotHoldUpTheConnection()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        // The user-config request never gets an answer.
        f->customers().faults().hangHttp(simhome::CustomerService::userConfigPath);
        AppState::Timing timing = AppStateFixture::quickTiming();
        // After 200 ms the refresh gives up, and the connection goes ahead without it.
        timing.dashboardRefreshTimeout = 200ms;
        AppState &app = f->makeState(AppStateFixture::Options { .demoSystem = false, .timing = timing });
        QTRY_VERIFY_WITH_TIMEOUT(app.isConnected(), 10000);
        // The log records the timeout as the refresh error.
        QVERIFY(log->contains(QStringLiteral(
            "[AppState] Error refreshing dashboard config: Exception: Request timed out while fetching user config")));
        f->customers().close();
    }

    // The customer service's copy asked for before a local change is older
    // than that change, even when its answer comes after the change has been
    // stored and accepted online.
    void aRefreshAskedForBeforeAToggleDoesNotRevertIt()
    {
        AppState &app = seededState({});
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        // The service's copy when the refresh asks: the local one before the toggle.
        f->customers().setStoredDashboard(QStringLiteral("demo-system"), dashboardWith({}).toJson().toJsonText());
        f->customers().holdAnswers(simhome::CustomerService::userConfigPath);
        // Resuming starts the refresh, whose answer is held at the service.
        app.handleAppLifecycleChange(AppLifecycleState::resumed); // refreshes the dashboard first
        // The test waits until the refresh's question is held, so the toggle below comes after it
        // was asked.
        QTRY_COMPARE(f->customers().heldAnswers(), 1);

        app.toggleFavorite(QStringLiteral("light.kitchen"));
        const QStringList favourites { QStringLiteral("light.kitchen") };
        QTRY_COMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), favourites);
        // The toggle is uploaded and accepted while the refresh's answer is still held.
        QTRY_VERIFY(f->customers()
                        .storedDashboard(QStringLiteral("demo-system"))
                        .value_or(QByteArray())
                        .contains("light.kitchen"));
        // Once the upload is accepted, the unsynced flag is removed from the preferences.
        QTRY_VERIFY(!f->preferences().contains(QStringLiteral("app_settings_dashboard_unsynced")));

        f->customers().releaseHeldAnswers();
        // This log line follows the refresh, so the held answer has been handled by now.
        QTRY_VERIFY(log->contains(QStringLiteral("[AppState] Refreshing entities...")));
        // The old answer did not revert the toggle, neither in memory nor in storage.
        QCOMPARE(app.settings()->dashboardConfig().favoriteEntityIds(), favourites);
        SettingsService stored(f->preferences(), f->credentials());
        QCOMPARE(runTask(stored.loadSettings()).value->dashboardConfig().favoriteEntityIds(), favourites);
    }

    void aRefusedOnlineSaveIsSentBeforeTheNextRefresh()
    {
        AppState &app = seededState({});
        f->customers().addDemoAccount(f->email(), f->home().baseUrl(), f->home().token());
        // From here on the service answers every dashboard update with 500.
        f->customers().setDashboardAnswer(QByteArrayLiteral("Refused"), 500);
        runTask(app.saveSettings(homeSettings(dashboardWith({ QStringLiteral("light.local") }))));
        QTRY_VERIFY(log->contains(QStringLiteral("Failed to sync dashboard config online")));
        // Another copy at the server, older than the local change.
        f->customers().setStoredDashboard(
            QStringLiteral("demo-system"), dashboardWith({ QStringLiteral("light.server") }).toJson().toJsonText());

        // While the service still refuses, the next refresh keeps the local copy.
        AppState &again = f->makeState(AppStateFixture::Options { .demoSystem = false, .startUp = false });
        runTask(again.loadSettings());
        QCOMPARE(
            again.settings()->dashboardConfig().favoriteEntityIds(), QStringList { QStringLiteral("light.local") });

        // Once it accepts, the local copy is sent first, and it is what the refresh then finds.
        f->customers().setDashboardAnswer(QByteArrayLiteral("Completed"), 200);
        // Cleared so that only the third state's requests are counted.
        f->customers().clearRecords();
        AppState &third = f->makeState(AppStateFixture::Options { .demoSystem = false, .startUp = false });
        runTask(third.loadSettings());
        QCOMPARE(
            third.settings()->dashboardConfig().favoriteEntityIds(), QStringList { QStringLiteral("light.local") });
        const auto requests = f->customers().requests();
        // Exactly two requests, in this order: the pending update first, then the refresh, which
        // then finds the local copy.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).path(), QString(simhome::CustomerService::dashboardUpdatePath));
        QCOMPARE(requests.at(1).path(), QString(simhome::CustomerService::userConfigPath));
    }
};

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestAppStateEntities)
#include "test_app_state_entities.moc"
