// The watch manager: inactive on this desktop build; with a link that a watch
// answers, the application context it hands over and the requests it carries
// out, down to the service calls the simulated home receives.

#include "services/home_assistant_service.h"
#include "services/watch_connectivity_manager.h"
#include "simhome/simhome.h"
#include "support/connected_client.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "utils/app_error.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace quillane;
using simhome::SimHome;

namespace {

// A link with a watch on the other side: answers the queries as told, keeps
// every context and lets the test send the watch's messages.
class ScriptedWatchLink : public WatchLink {
public:
    // isSupported and isPaired answer with these flags. failUpdates makes every later context
    // update throw before anything is recorded.
    bool supported = true;
    bool paired = true;
    bool failUpdates = false;
    QStringList contexts; // JSON texts, in the order received

    QCoro::Task<bool> isSupported() override { co_return supported; }
    QCoro::Task<bool> isPaired() override { co_return paired; }
    // With failUpdates set, the throw happens before the context is appended, so a failed sync
    // leaves contexts unchanged.
    QCoro::Task<> updateApplicationContext(json::OrderedObject context) override
    {
        if (failUpdates)
            throw AppError::exception(QStringLiteral("Watch unreachable"));
        // Each context is stored as its JSON text, so tests can compare exact key order and
        // values.
        contexts << QString::fromUtf8(context.toJsonText());
        co_return;
    }
    // Parses the text and emits its top-level object as the watch's message; text that is not a
    // JSON object arrives as an empty object. The messages test checks the recorder right after
    // send returns.
    void send(const QString &message) { Q_EMIT messageReceived(QJsonDocument::fromJson(message.toUtf8()).object()); }
};

// Handed to the manager as its clock, so the timestamp in every context is this fixed millisecond
// count instead of the real time.
const QDateTime fixedNow = QDateTime::fromMSecsSinceEpoch(1714557600123, Qt::UTC);

// Builds an entity from JSON text; malformed text reaches HassEntity::fromJson as an empty object.
EntityPtr entity(const QString &text)
{
    return HassEntity::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
}

// One recorded service request: "domain service {data}".
struct Recorder {
    // One entry per callService: domain, service and the data's JSON text, separated by single
    // spaces.
    QStringList calls;
    // Counts requestUpdate calls.
    int updates = 0;

    // Both lambdas capture this, so the Recorder must outlive any manager holding these handlers;
    // cleanup resets the manager first for that reason.
    WatchRequestHandlers handlers()
    {
        WatchRequestHandlers handlers;
        handlers.requestUpdate = [this]() { ++updates; };
        handlers.callService = [this](QString domain, QString service, json::OrderedObject data) {
            return record(std::move(domain), std::move(service), std::move(data));
        };
        return handlers;
    }

    QCoro::Task<> record(QString domain, QString service, json::OrderedObject data)
    {
        // The data is written out in its own key order, so rows can pin the order in which the
        // manager built the service data.
        calls << domain + QLatin1Char(' ') + service + QLatin1Char(' ') + QString::fromUtf8(data.toJsonText());
        co_return;
    }
};

} // namespace

// Each test gets a manager on a scripted, supported and paired link with the fixed clock, already
// initialised with the recorder's handlers. link is a non-owning pointer into the object the
// manager owns.
class TestWatchConnectivity : public QObject {
    Q_OBJECT

    std::unique_ptr<LogCapture> log;
    // A manager on a scripted link, initialised with the recorder's handlers.
    std::unique_ptr<Recorder> recorder;
    // Valid only while manager is alive, because the manager owns the link object.
    ScriptedWatchLink *link = nullptr;
    std::unique_ptr<WatchConnectivityManager> manager;

private Q_SLOTS:
    void init()
    {
        // The allowed prefixes are the three warnings several tests provoke on purpose.
        failOnUnexpectedWarnings({ QStringLiteral("Error initializing Watch Connectivity: "),
            QStringLiteral("Rejected malformed message from watch"), QStringLiteral("Error syncing to watch") });
        log = std::make_unique<LogCapture>();
        recorder = std::make_unique<Recorder>();
        auto owned = std::make_unique<ScriptedWatchLink>();
        // The raw pointer is taken before the unique_ptr is moved into the manager, after which
        // owned is empty.
        link = owned.get();
        manager = std::make_unique<WatchConnectivityManager>(std::move(owned), []() { return fixedNow; });
        // Initialising with a supported and paired link must succeed and activate the manager; the
        // tests that follow assume both.
        QVERIFY(runTask(manager->initialize(recorder->handlers())).succeeded());
        QVERIFY(manager->isActivated());
    }

    void cleanup()
    {
        // The manager is released before the recorder whose handlers it holds, and before the log
        // that captures its messages.
        manager.reset();
        recorder.reset();
        log.reset();
    }

    void theDesktopLinkLeavesTheManagerInactive()
    {
        // Clears the lines logged by init's manager, so only the desktop manager's output is
        // compared.
        log->clear();
        WatchConnectivityManager desktop;
        QVERIFY(runTask(desktop.initialize()).succeeded());
        QVERIFY(!desktop.isActivated());
        QVERIFY(!desktop.isPaired());
        // The default-constructed manager logs exactly one line: the AppError text explaining that
        // this platform has no link.
        QCOMPARE(log->lines(),
            QStringList {
                QStringLiteral("Error initializing Watch Connectivity: Exception: No watch link on this platform") });

        // Syncing on an inactive manager still completes successfully; it only logs that the sync
        // was skipped.
        QVERIFY(
            runTask(desktop.syncToWatch(QStringLiteral("secret-token"), {}, {}, QStringLiteral("http://127.0.0.1:1")))
                .succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Watch not activated, skipping sync")));
    }

    void aLinkWithoutSupportStaysInactive()
    {
        auto owned = std::make_unique<ScriptedWatchLink>();
        owned->supported = false;
        ScriptedWatchLink *raw = owned.get();
        WatchConnectivityManager unsupported(std::move(owned));
        QVERIFY(runTask(unsupported.initialize()).succeeded());
        QVERIFY(!unsupported.isActivated());
        QVERIFY(log->containsLine(QStringLiteral("Watch Connectivity not supported on this platform")));
        // Even a sync with empty arguments is skipped on an unsupported link.
        QVERIFY(runTask(unsupported.syncToWatch(QString(), {}, {}, QString())).succeeded());
        // The link never received a context.
        QVERIFY(raw->contexts.isEmpty());
    }

    void anActiveLinkGetsTheWholeContext()
    {
        QVERIFY(manager->isPaired());
        // init's initialisation logged exactly these two lines; the pairing state comes from the
        // scripted link's flag.
        QCOMPARE(log->lines(),
            (QStringList { QStringLiteral("Watch Connectivity initialized:"), QStringLiteral("  - Paired: true") }));

        // Three entities: a switch with full fields, a climate entity that is not a favourite, and
        // a light with an extra context field.
        const QList<EntityPtr> entities {
            entity(QStringLiteral("{\"entity_id\":\"switch.coffee_maker\",\"state\":\"off\",\"attributes\":"
                                  "{\"friendly_name\":\"Coffee\",\"icon\":\"mdi:coffee\"},\"last_changed\":"
                                  "\"2024-05-01T10:00:00+00:00\",\"last_updated\":\"2024-05-01T10:00:01+00:00\"}")),
            entity(QStringLiteral("{\"entity_id\":\"climate.hall\",\"state\":\"heat\"}")),
            entity(
                QStringLiteral("{\"entity_id\":\"light.kitchen\",\"state\":\"on\",\"attributes\":{\"brightness\":200},"
                               "\"last_changed\":\"a\",\"last_updated\":\"b\",\"context\":{\"id\":\"c1\"}}")),
        };
        // Stored order of the favourites; one of them has no entity.
        const QStringList favorites { QStringLiteral("light.kitchen"), QStringLiteral("sensor.gone"),
            QStringLiteral("switch.coffee_maker") };
        // From the expected context: entity objects follow the entity list's order (switch before
        // light) rather than the favourites' order. The climate entity and the favourite with no
        // entity are dropped, and the light's context field is left out.
        const QList<json::OrderedObject> objects = WatchConnectivityManager::favoriteEntityObjects(entities, favorites);
        QVERIFY(runTask(manager->syncToWatch(QStringLiteral("secret-token"), objects, favorites,
                            QStringLiteral("http://192.168.1.20:8123")))
                    .succeeded());

        QCOMPARE(link->contexts.size(), 1);
        // settings keeps the favourite ids in stored order, including the one with no entity.
        // timestamp is the fixed clock's milliseconds.
        QCOMPARE(link->contexts[0],
            QStringLiteral(
                "{\"settings\":{\"homeAssistantUrl\":\"http://192.168.1.20:8123\",\"accessToken\":\"secret-token\","
                "\"favoriteEntityIds\":[\"light.kitchen\",\"sensor.gone\",\"switch.coffee_maker\"]},"
                "\"entities\":[{\"entity_id\":\"switch.coffee_maker\",\"state\":\"off\",\"attributes\":"
                "{\"friendly_name\":\"Coffee\",\"icon\":\"mdi:coffee\"},\"last_changed\":\"2024-05-01T10:00:00+00:00\","
                "\"last_updated\":\"2024-05-01T10:00:01+00:00\"},{\"entity_id\":\"light.kitchen\",\"state\":\"on\","
                "\"attributes\":{\"brightness\":200},\"last_changed\":\"a\",\"last_updated\":\"b\"}],"
                "\"timestamp\":1714557600123}"));
        // The count is the entity objects sent, 2, not the three favourite ids.
        QVERIFY(log->containsLine(QStringLiteral("Synced 2 entities to Apple Watch")));
    }

    void noFavouritesGiveEmptyLists()
    {
        // One entity exists, but with no favourites nothing is selected.
        const QList<EntityPtr> entities { entity(
            QStringLiteral("{\"entity_id\":\"light.kitchen\",\"state\":\"on\"}")) };
        QVERIFY(
            runTask(manager->syncToWatch(QStringLiteral("tok"),
                        WatchConnectivityManager::favoriteEntityObjects(entities, {}), {}, QStringLiteral("http://h")))
                .succeeded());
        // value(0) yields an empty string if no context arrived, so the comparison fails instead
        // of indexing out of range.
        QCOMPARE(link->contexts.value(0),
            QStringLiteral(
                "{\"settings\":{\"homeAssistantUrl\":\"http://h\",\"accessToken\":\"tok\",\"favoriteEntityIds\":[]},"
                "\"entities\":[],\"timestamp\":1714557600123}"));
        QVERIFY(log->containsLine(QStringLiteral("Synced 0 entities to Apple Watch")));
    }

    void aFailedSyncIsLogged()
    {
        link->failUpdates = true;
        // The sync task itself succeeds even though the link threw; the error is only logged.
        QVERIFY(runTask(manager->syncToWatch(QStringLiteral("tok"), {}, {}, QStringLiteral("http://h"))).succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Error syncing to watch: Exception: Watch unreachable")));
        // No success line appears after a failed update.
        QVERIFY(!log->contains(QStringLiteral("Synced")));
    }

    void messages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("updates");
        // Columns: the message text, the service calls the recorder should see, the number of
        // update requests, and a log line that must appear.
        QTest::addColumn<QString>("line");

        QTest::newRow("request update") << QStringLiteral("{\"action\":\"request_update\"}") << QStringList() << 1
                                        << QStringLiteral("Watch requesting data update");
        // The domain comes from the part of entity_id before the dot, and toggle is the service.
        QTest::newRow("toggle a light") << QStringLiteral(
            "{\"action\":\"toggle_entity\",\"entity_id\":\"light.kitchen\"}")
                                        << QStringList { QStringLiteral(
                                               "light toggle {\"entity_id\":\"light.kitchen\"}") }
                                        << 0 << QStringLiteral("Watch requesting toggle: light.kitchen");
        // A toggle without entity_id is not rejected; it falls through to the generic
        // received-message line.
        QTest::newRow("toggle without id") << QStringLiteral("{\"action\":\"toggle_entity\"}") << QStringList() << 0
                                           << QStringLiteral("Received message from watch: toggle_entity");
        QTest::newRow("turn on a switch")
            << QStringLiteral("{\"action\":\"call_service\",\"domain\":\"switch\",\"service\":\"turn_on\","
                              "\"entity_id\":\"switch.coffee_maker\"}")
            << QStringList { QStringLiteral("switch turn_on {\"entity_id\":\"switch.coffee_maker\"}") } << 0
            << QStringLiteral("Watch requesting service: switch.turn_on for switch.coffee_maker");
        // Extra service_data is merged after the top-level entity_id, and the top-level id wins
        // over the one inside service_data.
        QTest::newRow("service with data")
            << QStringLiteral(
                   "{\"action\":\"call_service\",\"domain\":\"light\",\"service\":\"turn_on\","
                   "\"entity_id\":\"light.kitchen\",\"service_data\":{\"brightness\":50,\"entity_id\":\"x\"}}")
            << QStringList { QStringLiteral("light turn_on {\"entity_id\":\"light.kitchen\",\"brightness\":50}") } << 0
            << QStringLiteral("Watch requesting service: light.turn_on for light.kitchen");
        // A call_service without a domain also falls through to the generic line and calls
        // nothing.
        QTest::newRow("service without domain")
            << QStringLiteral("{\"action\":\"call_service\",\"service\":\"turn_on\",\"entity_id\":\"light.kitchen\"}")
            << QStringList() << 0 << QStringLiteral("Received message from watch: call_service");
        QTest::newRow("unknown action") << QStringLiteral("{\"action\":\"dance\"}") << QStringList() << 0
                                        << QStringLiteral("Received message from watch: dance");
        // A missing action is logged as null.
        QTest::newRow("no action") << QStringLiteral("{}") << QStringList() << 0
                                   << QStringLiteral("Received message from watch: null");
        // A present action that is not a string is rejected; the log shows a compact {key: value}
        // summary of the message.
        QTest::newRow("action not a text") << QStringLiteral("{\"action\":7}") << QStringList() << 0
                                           << QStringLiteral("Rejected malformed message from watch: {action: 7}");
        QTest::newRow("id not a text") << QStringLiteral("{\"action\":\"toggle_entity\",\"entity_id\":[1]}")
                                       << QStringList() << 0
                                       << QStringLiteral(
                                              "Rejected malformed message from watch: {action: toggle_entity, "
                                              "entity_id: [1]}");
        // An entity_id or service_data of the wrong type also rejects the whole message; the
        // summary lists the keys in alphabetical order.
        QTest::newRow("data not an object")
            << QStringLiteral("{\"action\":\"call_service\",\"domain\":\"light\",\"service\":\"turn_on\","
                              "\"entity_id\":\"light.kitchen\",\"service_data\":\"bright\"}")
            << QStringList() << 0
            << QStringLiteral("Rejected malformed message from watch: {action: call_service, domain: light, entity_id: "
                              "light.kitchen, service: turn_on, service_data: bright}");
    }

    void messages()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, calls);
        QFETCH(int, updates);
        QFETCH(QString, line);
        // The checks run right after send, with no event loop turn in between.
        link->send(message);
        QCOMPARE(recorder->calls, calls);
        QCOMPARE(recorder->updates, updates);
        // On failure, the whole captured log is printed.
        QVERIFY2(log->containsLine(line), qPrintable(log->dump()));
    }

    void requestsReachTheHome()
    {
        SimHome home;
        QVERIFY(home.listen());
        HomeAssistantService client;
        // connectToHome connects the client to the simulated home and reports whether that worked.
        QVERIFY(connectToHome(client, home));
        const QString light = QStringLiteral("light.kitchen_pendants");
        // Records the light's state before, so the check below does not depend on its initial
        // value.
        const QString before = home.state(light).value(QStringLiteral("state")).toString();

        // Only callService is set, routing the watch's requests through the real client over its
        // connection.
        WatchRequestHandlers handlers;
        handlers.callService = [&client](QString domain, QString service, json::OrderedObject data) {
            return client.callServiceWs(std::move(domain), std::move(service), std::move(data));
        };
        // The manager from init is initialised again with these handlers; the sends below go
        // through the client, not the recorder.
        QVERIFY(runTask(manager->initialize(handlers)).succeeded());

        link->send(QStringLiteral("{\"action\":\"toggle_entity\",\"entity_id\":\"light.kitchen_pendants\"}"));
        link->send(QStringLiteral("{\"action\":\"call_service\",\"domain\":\"switch\",\"service\":\"turn_on\","
                                  "\"entity_id\":\"switch.coffee_maker\"}"));
        // The frames arrive asynchronously, so QTRY keeps polling until both service calls have
        // reached the home.
        QTRY_COMPARE(home.framesOfType(QStringLiteral("call_service")).size(), 2);
        const QList<simhome::ReceivedFrame> frames = home.framesOfType(QStringLiteral("call_service"));
        // Only the tail of each frame is compared, so fields before type are not pinned. The
        // toggle arrives as a light-domain toggle.
        QVERIFY(frames[0].text.endsWith(
            QStringLiteral("\"type\":\"call_service\",\"domain\":\"light\",\"service\":\"toggle\",\"service_data\":{"
                           "\"entity_id\":\"light.kitchen_pendants\"}}")));
        QVERIFY(
            frames[1].text.endsWith(QStringLiteral("\"type\":\"call_service\",\"domain\":\"switch\",\"service\":\"turn_"
                                                   "on\",\"service_data\":{\"entity_id\":\"switch.coffee_maker\"}}")));
        // Only a change of state is required, since the toggle's result depends on the starting
        // state.
        QTRY_VERIFY(home.state(light).value(QStringLiteral("state")).toString() != before);
        QTRY_COMPARE(home.state(QStringLiteral("switch.coffee_maker")).value(QStringLiteral("state")).toString(),
            QStringLiteral("on"));
    }
};

QTEST_GUILESS_MAIN(TestWatchConnectivity)
#include "test_watch_connectivity.moc"
