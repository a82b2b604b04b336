// The Home Assistant client's map of entities to areas, from the home's
// registries, against the simulated home on 127.0.0.1.

#include "support/expected_warning.h"
#include "support/home_assistant_test_case.h"
#include "support/task_runner.h"

#include <QTest>

using namespace quillane;
using simhome::SimHome;

// Tests of getEntityAreaMap built on HomeAssistantTestCase, which supplies the simulated home, the
// client, the captured log and the helpers connectClient, startTask and answerHeld used here.
class TestHomeAssistantAreas : public HomeAssistantTestCase {
    Q_OBJECT

private Q_SLOTS:
    // --- the entity-to-area map ---

    void areaMapPrefersTheEntitysOwnArea()
    {
        // The map is built from these three registry lists; all three are held so that each answer
        // can be written by hand, odd entries included.
        const QStringList lists { QStringLiteral("config/area_registry/list"),
            QStringLiteral("config/device_registry/list"), QStringLiteral("config/entity_registry/list") };
        for (const QString &list : lists)
            home->faults().holdResults(list);
        QVERIFY(connectClient());
        // startTask rather than runTask: the task must stay pending while the held answers are
        // sent below.
        auto map = startTask(client->getEntityAreaMap());
        // Per the expected map, the area given as "id" 7 is still found as Attic, the area with a
        // null name gives nothing, and the bare string is skipped.
        answerHeld(lists[0],
            "[{\"area_id\":\"kitchen\",\"name\":\"Kitchen\"},{\"area_id\":\"lounge\",\"name\":\"Lounge\"},"
            "{\"id\":7,\"name\":\"Attic\"},{\"area_id\":\"unnamed\",\"name\":null},\"not an area\"]");
        // dev1 is in Lounge, dev2 is keyed by "device_id" with the numeric area 7, dev3 is in the
        // unnamed area and dev4 has no area.
        answerHeld(lists[1],
            "[{\"id\":\"dev1\",\"area_id\":\"lounge\"},{\"device_id\":\"dev2\",\"area_id\":7},"
            "{\"id\":\"dev3\",\"area_id\":\"unnamed\"},{\"id\":\"dev4\"}]");
        // Of these eight entries only three reach the map. light.own keeps its own kitchen over
        // dev1's Lounge, light.by_device falls back from its null area to dev1's Lounge, and
        // light.numeric_area reaches Attic through dev2. The unnamed area, the device without
        // area, no device, the unknown dev9 and the entry without entity_id all give nothing.
        answerHeld(lists[2],
            "[{\"entity_id\":\"light.own\",\"area_id\":\"kitchen\",\"device_id\":\"dev1\"},"
            "{\"entity_id\":\"light.by_device\",\"area_id\":null,\"device_id\":\"dev1\"},"
            "{\"entity_id\":\"light.numeric_area\",\"device_id\":\"dev2\"},"
            "{\"entity_id\":\"light.unnamed_area\",\"device_id\":\"dev3\"},"
            "{\"entity_id\":\"light.device_without_area\",\"device_id\":\"dev4\"},"
            "{\"entity_id\":\"light.nowhere\"},"
            "{\"entity_id\":\"light.unknown_device\",\"device_id\":\"dev9\"},"
            "{\"area_id\":\"kitchen\"}]");
        QTRY_VERIFY(map->done);
        const QHash<QString, QString> expected { { QStringLiteral("light.own"), QStringLiteral("Kitchen") },
            { QStringLiteral("light.by_device"), QStringLiteral("Lounge") },
            { QStringLiteral("light.numeric_area"), QStringLiteral("Attic") } };
        // QCOMPARE on the whole QHash, so any extra entity in the map fails the test as well as a
        // wrong area.
        QCOMPARE(*map->value, expected);
        // The logged count is the map's size, three here.
        QVERIFY(log->containsLine(QStringLiteral("Fetched area map for 3 entities")));
    }

    void areaMapFromTheHomesRegistries()
    {
        // Nothing is held: the map comes from the simulated home's own registries.
        QVERIFY(connectClient());
        const auto map = runTask(client->getEntityAreaMap());
        QVERIFY(map.succeeded());
        QVERIFY(!map.value->isEmpty());
        QVERIFY(map.value->size() < home->entityCount()); // many entities have no registry entry
        // Known pairs of the simulated home: by the device's area and by the entity's own.
        const QList<std::pair<QString, QString>> known {
            { QStringLiteral("light.kitchen_pendants"), QStringLiteral("Kitchen") }, // device
            { QStringLiteral("climate.living_room_thermostat"), QStringLiteral("Living Room") }, // device
            { QStringLiteral("lock.back_door"), QStringLiteral("Kitchen") }, // device
            { QStringLiteral("camera.backyard"), QStringLiteral("Garden") }, // device
            { QStringLiteral("sensor.power_consumption"), QStringLiteral("Garage") }, // own
            { QStringLiteral("sensor.bedroom_temperature"), QStringLiteral("Bedroom") }, // own
            { QStringLiteral("media_player.kitchen_speaker"), QStringLiteral("Kitchen") }, // own
            { QStringLiteral("alarm_control_panel.quillane"), QStringLiteral("Hallway") }, // own
        };
        for (const auto &[entity, area] : known)
            QCOMPARE(map.value->value(entity), area);
        // The simulated home's registries map exactly 35 entities; a change to its data changes
        // this number.
        QCOMPARE(map.value->size(), 35);
        QVERIFY(!map.value->contains(QStringLiteral("sensor.outdoor_temperature_does_not_exist")));
    }

    // Each row gives whether to connect first, which registry list fails (empty for none) and the
    // warning the client logs.
    void areaMapFailuresGiveAnEmptyMap_data()
    {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<QString>("failingList");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("not connected") << false << QString()
                                       << QStringLiteral("Not connected to WebSocket, cannot fetch registries");
        // One failing list is enough to empty the whole map; its error code and message appear in
        // the logged line.
        QTest::newRow("device list fails") << true << QStringLiteral("config/device_registry/list")
                                           << QStringLiteral("Error fetching entity area map via WebSocket: {code: "
                                                             "home_assistant_error, message: Simulated failure.}");
    }

    void areaMapFailuresGiveAnEmptyMap()
    {
        QFETCH(bool, connect);
        QFETCH(QString, failingList);
        QFETCH(QString, logLine);
        if (!failingList.isEmpty())
            home->faults().failResults(
                failingList, QStringLiteral("home_assistant_error"), QStringLiteral("Simulated failure."));
        if (connect)
            QVERIFY(connectClient());
        // Declared before the task runs, so the warning it logs is not taken as unexpected.
        expectWarning(logLine);
        const auto map = runTask(client->getEntityAreaMap());
        // Each of these failures still ends the task successfully, with an empty map rather than
        // an error.
        QVERIFY(map.succeeded());
        QVERIFY(map.value->isEmpty());
        QVERIFY2(log->containsLine(logLine), qPrintable(log->dump()));
    }

    void nullRegistryGivesAnEmptyMap()
    {
        home->faults().holdResults(QStringLiteral("config/entity_registry/list"));
        QVERIFY(connectClient());
        expectWarning(QStringLiteral("One or more registries returned null"));
        auto map = startTask(client->getEntityAreaMap());
        // Waits until the client has sent the request, so that its id can be read from the frame.
        QTRY_COMPARE(home->framesOfType(QStringLiteral("config/entity_registry/list")).size(), 1);
        // The raw answer must carry this id to be matched to the client's pending command.
        const int id = home->framesOfType(QStringLiteral("config/entity_registry/list"))[0]
                           .json.toObject()
                           .value(QStringLiteral("id"))
                           .toInt();
        // A successful result whose "result" is null, sent in place of the held answer.
        home->sendRawText(QStringLiteral("{\"id\":%1,\"type\":\"result\",\"success\":true,\"result\":null}").arg(id));
        QTRY_VERIFY(map->done);
        QVERIFY(map->value->isEmpty());
        QVERIFY(log->containsLine(QStringLiteral("One or more registries returned null")));
    }
};

QTEST_GUILESS_MAIN(TestHomeAssistantAreas)
#include "test_home_assistant_areas.moc"
