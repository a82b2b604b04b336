// Generated homes and live changes: generateStates, generateEntities,
// pushBurst, startChanges, and the push rate one client can be fed.
#include "simhome_clients.h"

#include "simhome/simhome.h"
#include "support/barriers.h"
#include "support/warnings.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using simhome_test::WsClient;

namespace {

// Counts state_changed frames without keeping them (a fast receiver).
struct EventCounter {
    // The connection uses the socket as its context, so it ends with the socket; the counter must
    // stay alive for as long as the event loop can still deliver frames to that socket.
    explicit EventCounter(QWebSocket &socket)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &text) {
            // Only the exact compact prefix of an event for subscription id 1 counts, so this
            // relies on the home writing "id" as the first key with no spaces.
            if (text.startsWith(u"{\"id\":1,\"type\":\"event\""_s))
                ++events;
            // Every text frame is kept here, not only matched ones, so the last check can tell
            // whether the final frame was an event.
            last = text;
        });
    }
    int events = 0;
    QString last;
};

} // namespace

class TestSimhomeChanges : public QObject, protected simhome_test::HomeFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings();
        // Each test starts its own home, so generated entities or running changes from one test
        // never reach the next.
        QVERIFY(start());
    }
    void cleanup() { stop(); }

    void generatedStatesAreRealisticAndRepeatable()
    {
        // The second argument seeds the generator: the same count and seed give an equal array,
        // and a different seed gives a different one.
        const QJsonArray states = simhome::generateStates(2000, 7);
        QCOMPARE(states.size(), 2000);
        QCOMPARE(simhome::generateStates(2000, 7), states);
        QVERIFY(simhome::generateStates(2000, 8) != states);
        QSet<QString> ids, domains;
        qsizetype bytes = 0;
        for (const QJsonValue &value : states) {
            const QJsonObject state = value.toObject();
            const QString id = state[u"entity_id"_s].toString();
            ids.insert(id);
            // The domain is the part before the first dot, for example "light" for
            // "light.hallway".
            domains.insert(id.section(u'.', 0, 0));
            QVERIFY(!state[u"state"_s].toString().isEmpty());
            QVERIFY(state[u"attributes"_s][u"friendly_name"_s].isString());
            QCOMPARE(state[u"context"_s][u"id"_s].toString().size(), 26);
            QVERIFY(state[u"last_changed"_s].toString().endsWith(u"+00:00"_s));
            // Compact sizes are summed so that the average per state can be checked below.
            bytes += QJsonDocument(state).toJson(QJsonDocument::Compact).size();
        }
        // The set drops duplicates, so 2000 entries means every generated entity id is distinct.
        QCOMPARE(ids.size(), 2000);
        QVERIFY(domains.size() >= 10);
        QVERIFY2(bytes / 2000 > 250, qPrintable(QString::number(bytes / 2000))); // attributes of some size
    }

    void generatedEntitiesKeepTheNamedOnes()
    {
        // Generating replaces the loaded home: the count is exactly 300, the named entities are
        // kept, and the default home's light.hallway is gone until loadDefaultHome brings it back.
        home->generateEntities(300);
        QCOMPARE(home->entityCount(), 300);
        QVERIFY(home->hasEntity(u"sensor.alarm_status_sensor"_s));
        QVERIFY(home->hasEntity(u"binary_sensor.window_group_sensor"_s));
        QVERIFY(!home->hasEntity(u"light.hallway"_s));
        home->loadDefaultHome();
        QVERIFY(home->hasEntity(u"light.hallway"_s));
    }

    void burstPushesExactlyThatManyChanges()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(client.subscribe());
        home->pushBurst(50);
        // QTRY_COMPARE keeps running the event loop until the 50 frames arrive or the default
        // timeout ends.
        QTRY_COMPARE(client.events().size(), 50);
        QCOMPARE(home->changesPushed(), 50);
        for (const QJsonObject &event : client.events()) {
            const QJsonObject data = event[u"event"_s][u"data"_s].toObject();
            QVERIFY(data[u"old_state"_s].isObject());
            // Each pushed change really changes the state, never old to same.
            QVERIFY(data[u"new_state"_s][u"state"_s] != data[u"old_state"_s][u"state"_s]);
            QCOMPARE(data[u"new_state"_s][u"entity_id"_s], data[u"entity_id"_s]);
            // The pushed state is the state the home now serves (or an earlier one of it).
            QVERIFY(home->hasEntity(data[u"entity_id"_s].toString()));
        }
        // The ping round trip runs the event loop until the pong is back, so frames the home sent
        // after the burst and before the pong have reached the client when the count is checked
        // again.
        client.call({ { u"type"_s, u"ping"_s } });
        QCOMPARE(client.events().size(), 50); // no follow-up group changes
    }

    void steadyChangesKeepTheirRate()
    {
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(client.subscribe());
        QElapsedTimer timer;
        timer.start();
        home->startChanges(200);
        // 100 events arriving no sooner than 400 ms puts an upper bound on the rate the driver
        // kept.
        QTRY_VERIFY(client.events().size() >= 100);
        const qint64 elapsed = timer.elapsed();
        // Stopping before reading the count means any later increase could only come from a driver
        // that kept running.
        home->stopChanges();
        QVERIFY2(elapsed >= 400, qPrintable(QString::number(elapsed))); // not faster than asked
        const qint64 pushed = home->changesPushed();
        // Well past the next of the 5 ms steps a running driver would take.
        QVERIFY(timersDueWithinHaveFired(std::chrono::milliseconds(50)));
        QCOMPARE(home->changesPushed(), pushed);
    }

    void aBurstOfTwentyThousandFramesArrivesWhole()
    {
        // With 5000 entities the burst is spread over a large home, not the few default entities.
        home->generateEntities(5000);
        WsClient client;
        QVERIFY(client.authenticate(home->webSocketUrl(), home->token()));
        QVERIFY(client.subscribe());
        // A counter instead of client.events() neither parses nor stores the 20000 frames, so the
        // receiver stays fast.
        EventCounter counter(client.socket);
        home->pushBurst(20000); // every frame arrives (the rate is bench_state_events' business)
        // The timeout is raised to 60 s, because 20000 frames take far longer than the default
        // wait.
        QTRY_COMPARE_WITH_TIMEOUT(counter.events, 20000, 60000);
        // Parsing the last frame shows it arrived whole and is a state_changed event, not some
        // other frame.
        QCOMPARE(
            QJsonDocument::fromJson(counter.last.toUtf8())[u"event"_s][u"event_type"_s].toString(), u"state_changed"_s);
    }
};

QTEST_MAIN(TestSimhomeChanges)
#include "test_simhome_changes.moc"
