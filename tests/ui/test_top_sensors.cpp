/*
 * Checks the rules that turn a home entity into a top-bar pill (icon, value text, label, highlight
 * and colour), the label cleaner, how the configured top sensors are picked and ordered, and the
 * top-sensors editor driven from the keyboard and laid out in small and large windows. Most checks
 * are data-driven: each *_data slot declares columns and rows, and Qt Test runs the slot of the
 * same name once per row, reading the row with QFETCH. The pure functions get entities built from
 * JSON by the local entity helper. The editor checks open a TopSensorsEditor over a real shown
 * window and send it key clicks.
 */
#include "rules/top_sensors.h"
#include "support/warnings.h"
#include "ui/grid/top_sensors_editor.h"
#include "ui_state.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QListView>
#include <QSet>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;
using namespace quillane::topsensors;

namespace {

// Builds an entity through HassEntity::fromJson from an id, a state and attributes given as JSON
// text. The attributes default to "{}", so most callers pass only id and state. Text that is not a
// JSON object yields a null document, whose object() is empty, so the entity then has no
// attributes.
EntityPtr entity(const QString &id, const QString &state, const char *attributesJson = "{}")
{
    return HassEntity::fromJson(QJsonObject {
        { QStringLiteral("entity_id"), id },
        { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), QJsonDocument::fromJson(QByteArray(attributesJson)).object() },
    });
}

} // namespace

// Each private slot is one test function; a slot named X_data feeds the slot X one row at a time.
class TestTopSensors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function and before every data row, so the warning
    // check is set up anew for each run.
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }
    // Every row of pill runs in a °F home. The colour column is compared with the highlight
    // colour's name(), "#rrggbb", or with an empty string when there is no highlight colour.
    void pill_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<QString>("colour"); // empty: none

        // The weather value is the temperature attribute rounded to whole degrees with the home's
        // unit: 71.5 gives "72°F".
        QTest::newRow("weather") << u"weather.home"_s << u"Sunny"_s << uR"({"temperature":71.5})"_s << u"wb_sunny"_s
                                 << u"72°F"_s << u"Weather"_s << false << u""_s;
        // Without a temperature attribute the value is "--"; a state that matches no known weather
        // icon falls back to cloud_queue.
        QTest::newRow("weather without temperature") << u"weather.home"_s << u"fog"_s << u"{}"_s << u"cloud_queue"_s
                                                     << u"--"_s << u"Weather"_s << false << u""_s;
        // The lower-case "partlycloudy" picks its own icon, while "Sunny" in the first row maps to
        // wb_sunny, so the state is matched in more than one spelling.
        QTest::newRow("weather partlycloudy") << u"weather.home"_s << u"partlycloudy"_s << u"{}"_s << u"wb_cloudy"_s
                                              << u"--"_s << u"Weather"_s << false << u""_s;
        // A light shows its state upper-cased and is highlighted only while on; its colour is set
        // whether it is on or off.
        QTest::newRow("light on") << u"light.all"_s << u"on"_s << u"{}"_s << u"lightbulb"_s << u"ON"_s
                                  << u"All Lights"_s << true << u"#ffc107"_s;
        QTest::newRow("light off") << u"light.all"_s << u"off"_s << u"{}"_s << u"lightbulb"_s << u"OFF"_s
                                   << u"All Lights"_s << false << u"#ffc107"_s;
        // The alarm panel shows its raw state upper-cased, underscore and all, and is never
        // highlighted here.
        QTest::newRow("alarm") << u"alarm_control_panel.quillane"_s << u"armed_away"_s << u"{}"_s << u"shield"_s
                               << u"ARMED_AWAY"_s << u"Alarm"_s << false << u""_s;
        // Humidity puts a blank between number and unit, and its label is the friendly name with
        // "Sensor" taken out and the ends trimmed. At exactly 70 it is not highlighted.
        QTest::newRow("humidity at 70") << u"sensor.bath_humidity"_s << u"70"_s
                                        << uR"({"unit_of_measurement":"%","friendly_name":"Bath Humidity Sensor"})"_s
                                        << u"water_drop"_s << u"70 %"_s << u"Bath Humidity"_s << false << u"#2196f3"_s;
        // 70.5 is highlighted, so the humidity limit is strictly above 70. Without a friendly name
        // the label falls back to the entity id.
        QTest::newRow("humidity at 70.5")
            << u"sensor.bath_humidity"_s << u"70.5"_s << uR"({"unit_of_measurement":"%"})"_s << u"water_drop"_s
            << u"70.5 %"_s << u"sensor.bath_humidity"_s << true << u"#2196f3"_s;
        // A state that is not a number is shown as it is, never highlighted, and keeps the
        // humidity colour.
        QTest::newRow("humidity unreadable") << u"sensor.bath_humidity"_s << u"unknown"_s << u"{}"_s << u"water_drop"_s
                                             << u"unknown"_s << u"sensor.bath_humidity"_s << false << u"#2196f3"_s;
        // In a °F home, 59 is below the comfortable range: highlighted, in the blue colour.
        QTest::newRow("temperature 59") << u"sensor.kitchen_temperature"_s << u"59"_s
                                        << uR"({"friendly_name":"Kitchen"})"_s << u"thermostat"_s << u"59°F"_s
                                        << u"Kitchen"_s << true << u"#2196f3"_s;
        // 60 and 80 are the range's ends and count as comfortable: not highlighted, yet the colour
        // is still the red one.
        QTest::newRow("temperature 60") << u"sensor.kitchen_temperature"_s << u"60"_s
                                        << uR"({"friendly_name":"Kitchen"})"_s << u"thermostat"_s << u"60°F"_s
                                        << u"Kitchen"_s << false << u"#f44336"_s;
        QTest::newRow("temperature 80") << u"sensor.kitchen_temperature"_s << u"80"_s
                                        << uR"({"friendly_name":"Kitchen"})"_s << u"thermostat"_s << u"80°F"_s
                                        << u"Kitchen"_s << false << u"#f44336"_s;
        // The blanks around " 81 " are dropped before the number is read; 81 is above the range,
        // so it is highlighted in red.
        QTest::newRow("temperature 81") << u"sensor.kitchen_temperature"_s << u" 81 "_s
                                        << uR"({"friendly_name":"Kitchen"})"_s << u"thermostat"_s << u"81°F"_s
                                        << u"Kitchen"_s << true << u"#f44336"_s;
        // A home in °C: its own unit, and comfortable is 15.6 to 26.7.
        QTest::newRow("temperature 21 °C") << u"sensor.kitchen_temperature"_s << u"21.2"_s
                                           << uR"({"friendly_name":"Kitchen","unit_of_measurement":"°C"})"_s
                                           << u"thermostat"_s << u"21°C"_s << u"Kitchen"_s << false << u"#f44336"_s;
        // 15 °C is below 15.6: highlighted, blue.
        QTest::newRow("temperature 15 °C") << u"sensor.kitchen_temperature"_s << u"15"_s
                                           << uR"({"friendly_name":"Kitchen","unit_of_measurement":"°C"})"_s
                                           << u"thermostat"_s << u"15°C"_s << u"Kitchen"_s << true << u"#2196f3"_s;
        // 27 °C is above 26.7: highlighted, red.
        QTest::newRow("temperature 27 °C") << u"sensor.kitchen_temperature"_s << u"27"_s
                                           << uR"({"friendly_name":"Kitchen","unit_of_measurement":"°C"})"_s
                                           << u"thermostat"_s << u"27°C"_s << u"Kitchen"_s << true << u"#f44336"_s;
        // The weather entity's own temperature_unit wins over the home's °F: 18.5 rounds to
        // "19°C".
        QTest::newRow("weather in °C") << u"weather.home"_s << u"Sunny"_s
                                       << uR"({"temperature":18.5,"temperature_unit":"°C"})"_s << u"wb_sunny"_s
                                       << u"19°C"_s << u"Weather"_s << false << u""_s;
        // An unavailable temperature shows "--", where the humidity row shows the raw state.
        QTest::newRow("temperature unavailable")
            << u"sensor.kitchen_temperature"_s << u"unavailable"_s << uR"({"friendly_name":"Kitchen"})"_s
            << u"thermostat"_s << u"--"_s << u"Kitchen"_s << false << u"#f44336"_s;
        // An id holding both keywords takes the humidity icon, colour and limit (75 is above 70)
        // but writes its value the temperature way, with no blank before "%".
        QTest::newRow("both keywords: humidity rule, temperature text")
            << u"sensor.pool_temperature_humidity"_s << u"75"_s
            << uR"({"unit_of_measurement":"%","friendly_name":"Pool"})"_s << u"water_drop"_s << u"75%"_s << u"Pool"_s
            << true << u"#2196f3"_s;
        // Any other sensor gets the generic icon, "number unit" with a blank, no highlight and no
        // colour; "Power Sensor" becomes "Power".
        QTest::newRow("other sensor") << u"sensor.power"_s << u"120"_s
                                      << uR"({"unit_of_measurement":"W","friendly_name":"Power Sensor"})"_s
                                      << u"sensors"_s << u"120 W"_s << u"Power"_s << false << u""_s;
        // The door keyword is checked before motion, so "outdoor_motion" matches the "door" inside
        // "outdoor" and shows as Doors in orange.
        QTest::newRow("outdoor motion matches door first")
            << u"binary_sensor.outdoor_motion"_s << u"on"_s << u"{}"_s << u"door_front"_s << u"YES"_s << u"Doors"_s
            << true << u"#ff9800"_s;
        // Binary sensors show YES or NO. Motion is highlighted while on, in purple, and keeps the
        // colour while off.
        QTest::newRow("motion") << u"binary_sensor.hall_motion"_s << u"on"_s << u"{}"_s << u"directions_run"_s
                                << u"YES"_s << u"Motion"_s << true << u"#9c27b0"_s;
        QTest::newRow("motion off") << u"binary_sensor.hall_motion"_s << u"off"_s << u"{}"_s << u"directions_run"_s
                                    << u"NO"_s << u"Motion"_s << false << u"#9c27b0"_s;
        // Sleeping shows YES but is not highlighted, and has no colour.
        QTest::newRow("sleeping") << u"binary_sensor.sleeping"_s << u"on"_s << u"{}"_s << u"bedtime"_s << u"YES"_s
                                  << u"Sleeping"_s << false << u""_s;
        // The home sensor is the other way round: highlighted while off (no one home), not while
        // on, in grey both times.
        QTest::newRow("home off") << u"binary_sensor.someone_home"_s << u"off"_s << u"{}"_s << u"home"_s << u"NO"_s
                                  << u"Home"_s << true << u"#9e9e9e"_s;
        QTest::newRow("home on") << u"binary_sensor.someone_home"_s << u"on"_s << u"{}"_s << u"home"_s << u"YES"_s
                                 << u"Home"_s << false << u"#9e9e9e"_s;
        QTest::newRow("smoke") << u"binary_sensor.smoke"_s << u"on"_s << u"{}"_s << u"smoke_free"_s << u"YES"_s
                               << u"Smoke"_s << true << u"#f44336"_s;
        QTest::newRow("window") << u"binary_sensor.window_bath"_s << u"on"_s << u"{}"_s << u"window"_s << u"YES"_s
                                << u"Windows"_s << true << u"#ff9800"_s;
        QTest::newRow("carbon") << u"binary_sensor.carbon_monoxide"_s << u"on"_s << u"{}"_s << u"warning"_s << u"YES"_s
                                << u"CO"_s << true << u"#f44336"_s;
        // "Door" with a capital does not match "door", so the entity falls to the generic
        // binary-sensor icon and to its friendly name.
        QTest::newRow("keyword is case-sensitive")
            << u"binary_sensor.Door"_s << u"on"_s << uR"({"friendly_name":"Front"})"_s << u"sensor_door"_s << u"YES"_s
            << u"Front"_s << false << u""_s;
        // A binary sensor that is neither on nor off, here unavailable, reads NO.
        QTest::newRow("other binary sensor")
            << u"binary_sensor.leak"_s << u"unavailable"_s << u"{}"_s << u"sensor_door"_s << u"NO"_s
            << u"binary_sensor.leak"_s << false << u""_s;
        // A domain with no rule gets device_unknown and its state upper-cased. The friendly name
        // passes through cleanLabel, so the word replaced in cleanLabel_data is replaced here too.
        QTest::newRow("other domain") << u"switch.pump"_s << u"on"_s << uR"({"friendly_name":"Quillane Pump"})"_s
                                      << u"device_unknown"_s << u"ON"_s << u"Alarm Pump"_s << false << u""_s;
    }
    // Runs once per pill_data row with "°F" as the home's unit, so the rows that name °C test an
    // entity's own unit overriding the home's.
    void pill()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QFETCH(QString, attributes);
        QFETCH(QString, icon);
        QFETCH(QString, value);
        QFETCH(QString, label);
        QFETCH(bool, highlighted);
        QFETCH(QString, colour);
        // The QByteArray from toUtf8() lives until the end of the full expression, so the pointer
        // from constData() stays valid while entity() parses it.
        const PillLook pill = pillFor(*entity(id, state, attributes.toUtf8().constData()), u"°F");
        QCOMPARE(pill.icon, icon);
        QCOMPARE(pill.value, value);
        QCOMPARE(pill.label, label);
        QCOMPARE(pill.isHighlighted, highlighted);
        // An absent highlight colour maps to an empty string, matching the rows that leave the
        // colour column empty.
        QCOMPARE(pill.highlightColor ? pill.highlightColor->name() : QString(), colour);
    }

    // In a home whose unit system is °C, an entity that names no unit reads in
    // °C, comfortable 15.6 to 26.7; one that names its own keeps it.
    void pillInACelsiusHome_data()
    {
        // Only value and highlight are checked here; icon, label and colour do not depend on the
        // home's unit in pill_data.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("highlighted");

        // A weather entity with no temperature_unit takes the home's °C: 18.5 rounds to "19°C".
        QTest::newRow("weather without a unit")
            << u"weather.home"_s << u"sunny"_s << uR"({"temperature":18.5})"_s << u"19°C"_s << false;
        // Its own °F is kept in a °C home: 64.6 rounds to "65°F".
        QTest::newRow("weather in its own °F")
            << u"weather.home"_s << u"sunny"_s << uR"({"temperature":64.6,"temperature_unit":"°F"})"_s << u"65°F"_s
            << false;
        // With no unit of its own a temperature is read as °C: 21.2 shows "21°C" and lies in 15.6
        // to 26.7.
        QTest::newRow("temperature without a unit, comfortable")
            << u"sensor.kitchen_temperature"_s << u"21.2"_s << u"{}"_s << u"21°C"_s << false;
        // 15 is below 15.6 and 27 above 26.7, so both are highlighted.
        QTest::newRow("temperature without a unit, cold")
            << u"sensor.kitchen_temperature"_s << u"15"_s << u"{}"_s << u"15°C"_s << true;
        QTest::newRow("temperature without a unit, warm")
            << u"sensor.kitchen_temperature"_s << u"27"_s << u"{}"_s << u"27°C"_s << true;
        // A sensor that names °F is judged in °F: 70 lies within 60 to 80, so it is not
        // highlighted although it would be far above the °C range.
        QTest::newRow("temperature in its own °F")
            << u"sensor.kitchen_temperature"_s << u"70"_s << uR"({"unit_of_measurement":"°F"})"_s << u"70°F"_s << false;
        // A unit other than a temperature unit is untouched by the home's unit system.
        QTest::newRow("humidity keeps its unit")
            << u"sensor.bath_humidity"_s << u"55"_s << uR"({"unit_of_measurement":"%"})"_s << u"55 %"_s << false;
    }
    void pillInACelsiusHome()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QFETCH(QString, attributes);
        QFETCH(QString, value);
        QFETCH(bool, highlighted);
        // Every row here runs with "°C" as the home's unit.
        const PillLook pill = pillFor(*entity(id, state, attributes.toUtf8().constData()), u"°C");
        QCOMPARE(pill.value, value);
        QCOMPARE(pill.isHighlighted, highlighted);
    }

    // The rows show that cleanLabel shortens and removes fixed words, case-sensitively, at every
    // occurrence, then trims only the two ends.
    void cleanLabel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        // "Average" becomes "Avg", "Temperature" "Temp" and "Sensor" goes, leaving a trailing
        // blank that the trim drops.
        QTest::newRow("average temperature") << u"Average Temperature Sensor"_s << u"Avg Temp"_s;
        // "Humidity" becomes "Hum" and "Group" is removed like "Sensor".
        QTest::newRow("average humidity") << u"Average Humidity Group"_s << u"Avg Hum"_s;
        QTest::newRow("average") << u"Average Power"_s << u"Avg Power"_s;
        // Removing the inner "Sensor" leaves two blanks between the words; only the ends are
        // trimmed.
        QTest::newRow("inner blanks stay") << u"Kitchen Sensor Light"_s << u"Kitchen  Light"_s;
        // Both copies of "Sensor" and the "Group" go, and the blank left over is trimmed away,
        // giving an empty label.
        QTest::newRow("every occurrence") << u"SensorSensor Group"_s << u""_s;
        // Lower-case "sensor" and "group" are left as they are.
        QTest::newRow("case-sensitive") << u"sensor group"_s << u"sensor group"_s;
        QTest::newRow("quillane") << u"Quillane Status"_s << u"Alarm Status"_s;
        // "Sensor" is removed first: "AverSensorage" becomes "Average", which then becomes "Avg".
        // Done the other way round, nothing would match "Average".
        QTest::newRow("order: Sensor first") << u"AverSensorage"_s << u"Avg"_s;
    }
    void cleanLabel()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(topsensors::cleanLabel(name), label);
    }

    // topLevelEntities maps each id through the lookup it is given, dropping ids the lookup cannot
    // resolve, keeping the list's order and keeping duplicates.
    void topEntitiesInListOrder()
    {
        const QHash<QString, EntityPtr> loaded {
            { QStringLiteral("sensor.a"), entity(QStringLiteral("sensor.a"), QStringLiteral("1")) },
            { QStringLiteral("light.b"), entity(QStringLiteral("light.b"), QStringLiteral("on")) },
        };
        // QHash::value returns a default, null EntityPtr for an id that is not loaded, which is
        // how missing.x is dropped.
        const auto byId = [&](const QString &id) { return loaded.value(id); };
        QCOMPARE(entityIds(topLevelEntities({ u"light.b"_s, u"missing.x"_s, u"sensor.a"_s, u"light.b"_s }, byId)),
            (QStringList { u"light.b"_s, u"sensor.a"_s, u"light.b"_s }));
        // An empty id list gives an empty result rather than the loaded entities.
        QCOMPARE(entityIds(topLevelEntities({}, byId)), QStringList {});
    }

    // Only a null settings pointer falls back to the default ids; settings whose dashboard holds
    // no top sensors give an empty list, so an emptied configuration is not refilled with
    // defaults.
    void configuredIdsUseDefaultsOnlyWithoutSettings()
    {
        QCOMPARE(configuredIds(nullptr), DashboardConfig::getDefaultTopSensorEntityIds());
        const AppSettings empty(AppSettings::Fields { .dashboardConfig = DashboardConfig::emptyConfig() });
        QCOMPARE(configuredIds(&empty), QStringList {});
    }

    // Five domains are eligible; switch and climate are not.
    void eligibility_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("eligible");
        QTest::newRow("weather") << u"weather.home"_s << true;
        QTest::newRow("sensor") << u"sensor.x"_s << true;
        QTest::newRow("binary_sensor") << u"binary_sensor.x"_s << true;
        QTest::newRow("light") << u"light.x"_s << true;
        QTest::newRow("alarm") << u"alarm_control_panel.x"_s << true;
        QTest::newRow("switch") << u"switch.x"_s << false;
        QTest::newRow("climate") << u"climate.x"_s << false;
    }
    void eligibility()
    {
        QFETCH(QString, id);
        QFETCH(bool, eligible);
        // The state is fixed at "on" for every row, so the result depends on the id alone.
        QCOMPARE(isEligible(*entity(id, QStringLiteral("on"))), eligible);
    }

    // editorCandidates drops the ineligible switch and sorts the rest by friendly name without
    // regard to case: Alpha, beta, Beta, delta. A case-sensitive sort would put both capitalised
    // names first.
    void editorCandidatesAndOrder()
    {
        const QList<EntityPtr> all {
            entity(QStringLiteral("sensor.b"), QStringLiteral("1"), R"({"friendly_name":"beta"})"),
            entity(QStringLiteral("switch.s"), QStringLiteral("on"), R"({"friendly_name":"Aaa switch"})"),
            entity(QStringLiteral("light.a"), QStringLiteral("on"), R"({"friendly_name":"Alpha"})"),
            entity(QStringLiteral("sensor.c"), QStringLiteral("1"), R"({"friendly_name":"Beta"})"),
            entity(QStringLiteral("binary_sensor.d"), QStringLiteral("off"), R"({"friendly_name":"delta"})"),
        };
        const QList<EntityPtr> candidates = editorCandidates(all);
        QCOMPARE(
            entityIds(candidates), (QStringList { u"light.a"_s, u"sensor.b"_s, u"sensor.c"_s, u"binary_sensor.d"_s }));

        // Configured ids first (missing and ineligible ones dropped, a duplicate once), then the others.
        const QStringList configured { u"sensor.c"_s, u"switch.s"_s, u"missing.x"_s, u"binary_sensor.d"_s,
            u"sensor.c"_s };
        // configured ids that are candidates come first in their own order, with the switch (not a
        // candidate), missing.x and the second sensor.c dropped; light.a and sensor.b then follow
        // in candidate order.
        QCOMPARE(initialOrder(configured, candidates),
            (QStringList { u"sensor.c"_s, u"binary_sensor.d"_s, u"light.a"_s, u"sensor.b"_s }));
        // With nothing configured the order is just the candidates' order.
        QCOMPARE(initialOrder({}, candidates), entityIds(candidates));
        // With no candidates, configured ids are all dropped, so ids are never kept without a
        // candidate behind them.
        QCOMPARE(initialOrder(configured, {}), QStringList {});
    }

    // "to" is a gap index, 0 to the list's size, counted in the list before the move. From 0 to 2
    // on a b c d takes a out and puts it in the gap before c: b a c d.
    void moveRow_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("down one") << 0 << 2 << QStringList { u"b"_s, u"a"_s, u"c"_s, u"d"_s };
        // Gap 4 is after the last row, so a goes to the end.
        QTest::newRow("to the end") << 0 << 4 << QStringList { u"b"_s, u"c"_s, u"d"_s, u"a"_s };
        // From 3 to 1: d goes into the gap before b, giving a d b c.
        QTest::newRow("up") << 3 << 1 << QStringList { u"a"_s, u"d"_s, u"b"_s, u"c"_s };
        QTest::newRow("to the top") << 2 << 0 << QStringList { u"c"_s, u"a"_s, u"b"_s, u"d"_s };
        // Gaps 1 and 2 are the two sides of row 1 itself, so either leaves the list as it is.
        QTest::newRow("onto itself") << 1 << 1 << QStringList { u"a"_s, u"b"_s, u"c"_s, u"d"_s };
        QTest::newRow("gap after itself") << 1 << 2 << QStringList { u"a"_s, u"b"_s, u"c"_s, u"d"_s };
        // A from index past the end changes nothing rather than failing.
        QTest::newRow("out of range ignored") << 5 << 0 << QStringList { u"a"_s, u"b"_s, u"c"_s, u"d"_s };
    }
    void moveRow()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, order);
        // Every row starts from a b c d.
        QStringList rows { u"a"_s, u"b"_s, u"c"_s, u"d"_s };
        topsensors::moveRow(rows, from, to);
        QCOMPARE(rows, order);
    }

    // savedIds keeps the editor's row order (c, a) and only the ticked ids among them; a ticked id
    // with no row, zzz, is dropped.
    void saveKeepsTickedRowsInOrder()
    {
        QCOMPARE(savedIds({ u"c"_s, u"a"_s, u"b"_s }, { u"a"_s, u"c"_s, u"zzz"_s }), (QStringList { u"c"_s, u"a"_s }));
        // Nothing ticked saves an empty list.
        QCOMPARE(savedIds({ u"c"_s, u"a"_s }, {}), QStringList {});
    }

    // The editor from the keyboard: its list has the focus from the start, on
    // the first row; Space ticks or unticks the current row, Ctrl+Up and
    // Ctrl+Down move it (no further than the ends), the arrows alone move
    // only the current row.
    void editorFromTheKeyboard_data()
    {
        // ticked is the state the editor opens with, keys are sent in order, and order,
        // tickedAfter and current are checked after the last key.
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QStringList>("tickedAfter");
        QTest::addColumn<int>("current");
        const QStringList abc { u"sensor.a"_s, u"sensor.b"_s, u"sensor.c"_s };
        const QStringList none;
        // The focus starts on row 0, so Space alone acts on sensor.a.
        QTest::newRow("Space ticks") << none << QStringList { u"Space"_s } << abc << QStringList { u"sensor.a"_s } << 0;
        QTest::newRow("Space unticks") << QStringList { u"sensor.a"_s } << QStringList { u"Space"_s } << abc << none
                                       << 0;
        // Two Down presses move only the current row, to 2, where Space ticks sensor.c.
        QTest::newRow("Space on a row further down")
            << none << QStringList { u"Down"_s, u"Down"_s, u"Space"_s } << abc << QStringList { u"sensor.c"_s } << 2;
        // Ctrl+Down swaps sensor.a with sensor.b, and the current row follows it to 1.
        QTest::newRow("Ctrl+Down moves the row down")
            << none << QStringList { u"Ctrl+Down"_s } << QStringList { u"sensor.b"_s, u"sensor.a"_s, u"sensor.c"_s }
            << none << 1;
        // From row 2, Ctrl+Up moves sensor.c above sensor.b and the current row follows it to 1.
        QTest::newRow("Ctrl+Up moves the row up")
            << none << QStringList { u"Down"_s, u"Down"_s, u"Ctrl+Up"_s }
            << QStringList { u"sensor.a"_s, u"sensor.c"_s, u"sensor.b"_s } << none << 1;
        // Two Ctrl+Down presses bring sensor.a to the last row; the third is ignored there, and
        // Space then ticks sensor.a at row 2.
        QTest::newRow("to the end and ticked there")
            << none << QStringList { u"Ctrl+Down"_s, u"Ctrl+Down"_s, u"Ctrl+Down"_s, u"Space"_s }
            << QStringList { u"sensor.b"_s, u"sensor.c"_s, u"sensor.a"_s } << QStringList { u"sensor.a"_s } << 2;
        // Moving the first row up changes neither the order nor the current row.
        QTest::newRow("Ctrl+Up on the first row") << none << QStringList { u"Ctrl+Up"_s } << abc << none << 0;
    }
    void editorFromTheKeyboard()
    {
        QFETCH(QStringList, ticked);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, order);
        QFETCH(QStringList, tickedAfter);
        QFETCH(int, current);
        // A shown and active window is needed so that the editor's list can take the keyboard
        // focus.
        QWidget window;
        window.resize(800, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<EntityPtr> candidates { makeEntity(u"sensor.a"_s, u"1"_s, u"A"_s),
            makeEntity(u"sensor.b"_s, u"2"_s, u"B"_s), makeEntity(u"sensor.c"_s, u"3"_s, u"C"_s) };
        // The editor opens over the window with the three candidates in a b c order and the row's
        // ticked ids.
        TopSensorsEditor *editor = TopSensorsEditor::open(&window, candidates,
            { u"sensor.a"_s, u"sensor.b"_s, u"sensor.c"_s }, QSet<QString>(ticked.cbegin(), ticked.cend()));
        QVERIFY(editor);
        // The focus reaches the list after the open returns, so the check waits for it.
        QTRY_COMPARE(QApplication::focusWidget(), editor->list());
        for (const QString &key : keys) {
            // QKeySequence::fromString parses names such as "Ctrl+Down"; its first element carries
            // the key and the modifiers.
            const QKeyCombination combination = QKeySequence::fromString(key)[0];
            // Each key goes to whichever widget has the focus at that moment, so a key that moved
            // the focus away would send the following keys elsewhere.
            QTest::keyClick(QApplication::focusWidget(), combination.key(), combination.keyboardModifiers());
        }
        // The model's order and ticked set are what the editor would save.
        QCOMPARE(editor->model()->order(), order);
        QCOMPARE(editor->model()->ticked(), QSet<QString>(tickedAfter.cbegin(), tickedAfter.cend()));
        QCOMPARE(editor->list()->currentIndex().row(), current);
        // None of the keys may move the focus off the list or close the editor; Space, for one,
        // must tick rather than press a button.
        QCOMPARE(QApplication::focusWidget(), editor->list());
        QVERIFY(!editor->isClosing());
    }

    // The editor fits the window, down to its smallest size: the list takes
    // 480 by 420 where there is room and less (scrolling) where there is
    // not; its rows' drag handles, Cancel and Save stay in view.
    void editorFitsTheWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("fullSize");
        // 521 by 391 is the smallest window the editor has to fit; only the wide window leaves
        // room for the list's full 480 by 420.
        QTest::newRow("smallest window") << QSize(521, 391) << false;
        QTest::newRow("wide window") << QSize(1280, 720) << true;
    }
    void editorFitsTheWindow()
    {
        QFETCH(QSize, window);
        QFETCH(bool, fullSize);
        QWidget host;
        host.resize(window);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QList<EntityPtr> candidates;
        QStringList order;
        // Twelve rows are more than the smallest window can show, so the list has to scroll there.
        for (int i = 0; i < 12; ++i) {
            candidates.append(makeEntity(u"sensor.s%1"_s.arg(i), u"1"_s, u"Sensor %1"_s.arg(i)));
            order.append(candidates.last()->entityId());
        }
        // Nothing is ticked; the layout does not depend on it.
        TopSensorsEditor *editor = TopSensorsEditor::open(&host, candidates, order, {});
        QVERIFY(editor);
        // The editor shows itself after open returns, so the check waits.
        QTRY_VERIFY(editor->isVisible());
        // Maps a widget's rectangle into host coordinates, so widgets with different parents can
        // be compared.
        const auto inHost
            = [&host](const QWidget *widget) { return QRect(widget->mapTo(&host, QPoint(0, 0)), widget->size()); };
        const QRect panel = editor->panelGeometry();
        // The whole panel lies inside the window.
        QVERIFY(host.rect().contains(panel));
        QWidget *view = editor->list()->parentWidget()->parentWidget(); // the panel's scroll viewport
        // Both buttons must lie in the visible scroll area, not just somewhere in the panel.
        for (const QString &name : { u"topSensorsCancel"_s, u"topSensorsSave"_s }) {
            auto *button = editor->findChild<QWidget *>(name);
            QVERIFY(button);
            QVERIFY2(inHost(view).contains(inHost(button)), qPrintable(name));
        }
        QListView *list = editor->list();
        QVERIFY(inHost(view).contains(inHost(list)));
        // The handle sits at the row's end: the row ends inside the list's view.
        const QRect row = list->visualRect(editor->model()->index(0));
        QVERIFY(row.width() > 200);
        QVERIFY(row.right() < list->viewport()->width());
        // In the wide window the list gets exactly 480 by 420; in the smallest it is shorter and
        // no wider.
        if (fullSize)
            QCOMPARE(list->size(), QSize(480, 420));
        else
            QVERIFY(list->height() < 420 && list->width() <= 480);
    }
};

QTEST_MAIN(TestTopSensors)
#include "test_top_sensors.moc"
