/*
 * Tests how the settings record turns into JSON and back. AppSettings, its DashboardConfig and
 * DashboardSection are built in code, written to text and compared byte for byte with fixture
 * files. They are then read back from objects whose keys are absent, null, of the wrong type or
 * damaged. Reading either throws AppError naming the bad key or, when handed a list, records the
 * message there and gives the field its default. The helpers load fixtures and build variants of a
 * fixture object by replacing or removing the value at a slash-separated path.
 */
#include "models/app_settings.h"
#include "support/warnings.h"
#include "utils/app_error.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quillane;

namespace {

// Reads a file from the QUILLANE_TEST_DATA folder. A missing file stops the whole run through
// qFatal instead of failing one test. The text is trimmed, so a trailing newline in the file takes
// no part in comparisons with toJsonText output.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(QUILLANE_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data file");
    return file.readAll().trimmed();
}

// QJsonDocument::fromJson gives an empty object for invalid text or for a top-level array, so a
// malformed test string reads as {} here and does not fail at this point.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// `root` with the value at `path` ("dashboard_config/dashboardLayout/0/name")
// replaced, or removed when `value` is undefined.
QJsonValue replacedAt(const QJsonValue &root, QStringList path, const QJsonValue &value)
{
    // The recursion ends when the steps are used up, and the value then replaces the whole
    // subtree. Removal happens one level higher, at the last step. Example: path "a/0" with an
    // undefined value sets object["a"] to replacedAt(array, ["0"], undefined), and that call runs
    // removeAt(0).
    if (path.isEmpty())
        return value;
    // path is taken by value, so each level consumes its own copy one step at a time.
    const QString step = path.takeFirst();
    if (root.isArray()) {
        QJsonArray array = root.toArray();
        // toInt gives 0 for text that is not a number, so a mistyped array step addresses the
        // first element.
        const int index = step.toInt();
        if (path.isEmpty() && value.isUndefined())
            array.removeAt(index);
        else
            array[index] = replacedAt(array.at(index), path, value);
        return array;
    }
    // Anything that is not an array is treated as an object. toObject on an absent or scalar value
    // gives an empty object, so a path through a missing key creates the nested objects on the way
    // down.
    QJsonObject object = root.toObject();
    // Only the last step removes. QJsonObject::remove of an absent key leaves the object
    // unchanged.
    if (path.isEmpty() && value.isUndefined())
        object.remove(step);
    else
        object[step] = replacedAt(object.value(step), path, value);
    return object;
}

// The record that settings_full_record.json holds: every field set.
AppSettings fullRecord()
{
    // This must match settings_full_record.json exactly, so any change here needs the fixture
    // changed too. One section gets false as a third argument and the other none, so both forms of
    // a section are written.
    const DashboardConfig dashboard({ QStringLiteral("light.kitchen"), QStringLiteral("switch.porch") },
        { QStringLiteral("sensor.outdoor_temperature"), QStringLiteral("alarm_control_panel.quillane") },
        { DashboardSection(QStringLiteral("sensors"), QStringLiteral("Sensors"), false),
            DashboardSection(QStringLiteral("categories"), QStringLiteral("Categories")) },
        QStringLiteral("device_tracker.home_pc"), QStringLiteral("device_tracker.remote_pc"),
        QStringList { QStringLiteral("notify.phone") }, QStringLiteral("dark"), QStringLiteral("type"), false);
    // C++ designated initializers must follow the declaration order of the aggregate's members, so
    // reordering these lines stops the build.
    return AppSettings({
        .homeAssistantConfig = HomeAssistantConfig { QStringLiteral("http://192.168.1.20:8123"),
            QStringLiteral("test-token-full-record-0001") },
        .systemId = QStringLiteral("sys-42"),
        .customerId = QStringLiteral("cust-7"),
        .userType = QStringLiteral("owner"),
        .userRoleId = 3,
        .brandId = QStringLiteral("brand-x"),
        .dashboardConfig = dashboard,
        .themePreference = QStringLiteral("light"),
    });
}

} // namespace

class TestAppSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    void defaultLayoutAndTopSensors()
    {
        // Four sections in a fixed order, and every one of them visible.
        const QList<DashboardSection> layout = DashboardConfig::getDefaultLayout();
        QCOMPARE(layout,
            (QList<DashboardSection> { DashboardSection(QStringLiteral("categories"), QStringLiteral("Categories")),
                DashboardSection(QStringLiteral("sensors"), QStringLiteral("Sensors")),
                DashboardSection(QStringLiteral("devices-on"), QStringLiteral("Devices On")),
                DashboardSection(QStringLiteral("all-devices"), QStringLiteral("All Devices")) }));
        for (const DashboardSection &section : layout)
            QVERIFY(section.isVisible());

        const QStringList sensors = DashboardConfig::getDefaultTopSensorEntityIds();
        // Only the count and the two ends are checked, so reordering the middle of the list goes
        // unnoticed here.
        QCOMPARE(sensors.size(), 12);
        QCOMPARE(sensors.first(), QStringLiteral("weather.forecast_home"));
        QCOMPARE(sensors.last(), QStringLiteral("binary_sensor.carbon_monoxide_group_sensor"));

        // defaultConfig and emptyConfig differ only in the top sensors: giving emptyConfig the
        // twelve default ids yields a config equal to defaultConfig.
        QCOMPARE(DashboardConfig::defaultConfig().topSensorEntityIds(), sensors);
        QVERIFY(DashboardConfig::emptyConfig().topSensorEntityIds().isEmpty());
        QCOMPARE(DashboardConfig::emptyConfig().copyWith({ .topSensorEntityIds = sensors }),
            DashboardConfig::defaultConfig());
    }

    // Every key in field order, missing values as null, "dashboard_config" always written.
    void defaultRecordText()
    {
        QCOMPARE(AppSettings().toJson().toJsonText(), fixture(QStringLiteral("settings_default_record.json")));
    }

    void fullRecordTextAndRoundTrip()
    {
        const QByteArray text = fixture(QStringLiteral("settings_full_record.json"));
        // The text must match the file byte for byte, so key order and compact formatting both
        // count. The next line checks that reading the fixture gives back an equal record.
        QCOMPARE(fullRecord().toJson().toJsonText(), text);
        QCOMPARE(AppSettings::fromJson(object(text)), fullRecord());
        // The order of these keys is not alphabetical, so toJson keeps the order in which keys
        // were written.
        QCOMPARE(fullRecord().homeAssistantConfig()->toJson().keys(),
            (QList<QString> { QStringLiteral("url"), QStringLiteral("token") }));
    }

    // Top sensors depend on where the gap is. With dashboard_config absent or null the list is
    // empty, as in emptyConfig. With an object present but topSensorEntityIds absent or null, the
    // twelve defaults apply. An explicit [] stays empty. The layout works the same way: absent or
    // null gives the four default sections, and [] gives none.
    void absentAndNullKeysTakeDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("topSensors");
        QTest::addColumn<int>("sections");

        const QStringList twelve = DashboardConfig::getDefaultTopSensorEntityIds();
        QTest::newRow("empty record") << QByteArray("{}") << QStringList() << 4;
        QTest::newRow("null dashboard") << QByteArray("{\"dashboard_config\":null}") << QStringList() << 4;
        QTest::newRow("empty dashboard") << QByteArray("{\"dashboard_config\":{}}") << twelve << 4;
        QTest::newRow("null top sensors")
            << QByteArray("{\"dashboard_config\":{\"topSensorEntityIds\":null}}") << twelve << 4;
        QTest::newRow("empty top sensors")
            << QByteArray("{\"dashboard_config\":{\"topSensorEntityIds\":[]}}") << QStringList() << 4;
        QTest::newRow("empty layout") << QByteArray("{\"dashboard_config\":{\"dashboardLayout\":[]}}") << twelve << 0;
        QTest::newRow("null layout") << QByteArray("{\"dashboard_config\":{\"dashboardLayout\":null}}") << twelve << 4;
    }

    void absentAndNullKeysTakeDefaults()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, topSensors);
        QFETCH(int, sections);

        // In every row the other fields come out empty or at their defaults: no
        // homeAssistantConfig, no ids, theme "auto", sort by "name" and top sensors shown.
        const AppSettings settings = AppSettings::fromJson(object(json));
        QVERIFY(!settings.homeAssistantConfig());
        QVERIFY(!settings.systemId() && !settings.customerId() && !settings.userType() && !settings.userRoleId()
            && !settings.brandId() && !settings.themePreference());
        const DashboardConfig &dashboard = settings.dashboardConfig();
        QCOMPARE(dashboard.topSensorEntityIds(), topSensors);
        QCOMPARE(dashboard.dashboardLayout().size(), sections);
        QVERIFY(dashboard.favoriteEntityIds().isEmpty());
        QVERIFY(!dashboard.inHomeTrackerEntityId() && !dashboard.remoteTrackerEntityId());
        QVERIFY(!dashboard.notificationDeviceEntityIds());
        QCOMPARE(dashboard.theme(), QStringLiteral("auto"));
        QCOMPARE(dashboard.sortBy(), QStringLiteral("name"));
        QVERIFY(dashboard.showTopSensors());
    }

    // Read as a 64-bit number. The value 4294967296 is 2^32, so it would be lost if it were
    // truncated to 32 bits. 12.0 is accepted because it has no fraction.
    void userRoleIdIsAnIntegralNumber_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("roleId");
        QTest::newRow("small") << QByteArray("{\"userRoleId\":12}") << qint64(12);
        QTest::newRow("written as a double") << QByteArray("{\"userRoleId\":12.0}") << qint64(12);
        QTest::newRow("negative") << QByteArray("{\"userRoleId\":-1}") << qint64(-1);
        QTest::newRow("beyond 32 bits") << QByteArray("{\"userRoleId\":4294967296}") << qint64(4294967296);
    }

    void userRoleIdIsAnIntegralNumber()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, roleId);
        QCOMPARE(AppSettings::fromJson(object(json)).userRoleId(), std::optional<qint64>(roleId));
    }

    // The key each row expects is the innermost one that is wrong: url, token or name inside a
    // nested object, not the outer key. A fraction such as 1.5 and a value too big for qint64 such
    // as 1e300 are both rejected.
    void wrongTypesAreDecodingErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");

        QTest::newRow("role id as text") << QByteArray("{\"userRoleId\":\"12\"}") << QStringLiteral("userRoleId");
        QTest::newRow("fractional role id") << QByteArray("{\"userRoleId\":1.5}") << QStringLiteral("userRoleId");
        QTest::newRow("role id out of range") << QByteArray("{\"userRoleId\":1e300}") << QStringLiteral("userRoleId");
        QTest::newRow("role id true") << QByteArray("{\"userRoleId\":true}") << QStringLiteral("userRoleId");
        QTest::newRow("system id number") << QByteArray("{\"systemId\":5}") << QStringLiteral("systemId");
        QTest::newRow("brand id list") << QByteArray("{\"brand_id\":[]}") << QStringLiteral("brand_id");
        QTest::newRow("config not an object")
            << QByteArray("{\"homeAssistantConfig\":\"http://h\"}") << QStringLiteral("homeAssistantConfig");
        QTest::newRow("config without url")
            << QByteArray("{\"homeAssistantConfig\":{\"token\":\"t\"}}") << QStringLiteral("url");
        QTest::newRow("url not text") << QByteArray("{\"homeAssistantConfig\":{\"url\":5,\"token\":\"t\"}}")
                                      << QStringLiteral("url");
        QTest::newRow("config without token")
            << QByteArray("{\"homeAssistantConfig\":{\"url\":\"http://h\"}}") << QStringLiteral("token");
        QTest::newRow("dashboard a list")
            << QByteArray("{\"dashboard_config\":[]}") << QStringLiteral("dashboard_config");
        QTest::newRow("section not an object")
            << QByteArray("{\"dashboard_config\":{\"dashboardLayout\":[\"x\"]}}") << QStringLiteral("dashboardLayout");
        QTest::newRow("section without name")
            << QByteArray("{\"dashboard_config\":{\"dashboardLayout\":[{\"id\":\"x\"}]}}") << QStringLiteral("name");
        QTest::newRow("visibility as text") << QByteArray(
            "{\"dashboard_config\":{\"dashboardLayout\":[{\"id\":\"x\",\"name\":\"X\",\"isVisible\":\"no\"}]}}")
                                            << QStringLiteral("isVisible");
        QTest::newRow("favourites a text") << QByteArray("{\"dashboard_config\":{\"favoriteEntityIds\":\"light.a\"}}")
                                           << QStringLiteral("favoriteEntityIds");
        QTest::newRow("top sensor a number") << QByteArray("{\"dashboard_config\":{\"topSensorEntityIds\":[1]}}")
                                             << QStringLiteral("topSensorEntityIds");
        QTest::newRow("theme a number") << QByteArray("{\"dashboard_config\":{\"theme\":1}}")
                                        << QStringLiteral("theme");
        QTest::newRow("show top sensors a text")
            << QByteArray("{\"dashboard_config\":{\"showTopSensors\":\"yes\"}}") << QStringLiteral("showTopSensors");
    }

    void wrongTypesAreDecodingErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        // QFAIL reports through a return, not an exception, so the catch below never hides a
        // record that decoded without an error.
        try {
            AppSettings::fromJson(object(json));
            QFAIL("decoded without an error");
        } catch (const AppError &error) {
            QVERIFY2(error.text().startsWith(
                         QStringLiteral("Exception: Invalid settings value \"") + key + QLatin1Char('"')),
                qPrintable(error.text()));
        }
    }

    // A field that cannot be read (damaged, or of a newer version's type)
    // takes its default and is named; every other field is kept.
    void aDamagedFieldTakesItsDefault_data()
    {
        // The columns are: where to damage the full record, the damaged value, which path to clear
        // to get the expected record, and the key the message must name.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("damaged");
        QTest::addColumn<QString>("defaultPath");
        QTest::addColumn<QString>("key");
        const QJsonArray rows = QJsonDocument::fromJson(fixture(QStringLiteral("settings_damaged_fields.json")))
                                    .object()[QStringLiteral("rows")]
                                    .toArray();
        // More than twenty rows are required, so a cut-down or empty fixture fails the test
        // instead of passing with nothing checked.
        QVERIFY(rows.size() > 20);
        for (const QJsonValue &row : rows) {
            const QString path = row[QStringLiteral("path")].toString();
            // A row without a defaultPath string uses path itself, so the expected record is the
            // full one with the damaged field cleared.
            QTest::newRow(qPrintable(row[QStringLiteral("name")].toString()))
                << path << row[QStringLiteral("damaged")]
                << (row[QStringLiteral("defaultPath")].isString() ? row[QStringLiteral("defaultPath")].toString()
                                                                  : path)
                << row[QStringLiteral("key")].toString();
        }
    }

    void aDamagedFieldTakesItsDefault()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, damaged);
        QFETCH(QString, defaultPath);
        QFETCH(QString, key);
        const QJsonObject full = object(fixture(QStringLiteral("settings_full_record.json")));
        const QJsonObject record = replacedAt(full, path.split(QLatin1Char('/')), damaged).toObject();
        // A default-constructed QJsonValue is null, not undefined, so replacedAt writes null at
        // defaultPath instead of removing the key. Null reads as the field's default, as the
        // null-key rows show.
        const QJsonObject withDefault = replacedAt(full, defaultPath.split(QLatin1Char('/')), QJsonValue()).toObject();

        QStringList unreadable;
        // Handed a list, fromJson records the message there instead of throwing, and keeps every
        // readable field.
        const AppSettings settings = AppSettings::fromJson(record, &unreadable);
        QCOMPARE(settings, AppSettings::fromJson(withDefault));
        QVERIFY(settings != fullRecord());
        // Exactly one message: the damage must not spread to the fields around it.
        QCOMPARE(unreadable.size(), 1);
        QVERIFY2(unreadable.first().startsWith(
                     QStringLiteral("Exception: Invalid settings value \"") + key + QLatin1Char('"')),
            qPrintable(unreadable.first()));
        // Read without a list of what could not be read, the field is an error.
        QVERIFY_THROWS_EXCEPTION(AppError, AppSettings::fromJson(record));
    }

    // Keys a newer version added, on every level of the record, are written
    // back as they were read, after the known keys in their fixed order.
    void unknownKeysRoundTrip()
    {
        // The record holds keys that this code does not know, and the written text must match it
        // exactly, so those keys go out again.
        const QByteArray text = fixture(QStringLiteral("settings_newer_version.json"));
        QStringList unreadable;
        const AppSettings settings = AppSettings::fromJson(object(text), &unreadable);
        QVERIFY(unreadable.isEmpty());
        QCOMPARE(settings.toJson().toJsonText(), text);
        QCOMPARE(settings.otherKeys().keys(),
            (QStringList { QStringLiteral("assistantVoice"), QStringLiteral("recordVersion") }));

        // The known fields read as in the record without the newer keys, and a
        // changed copy keeps the newer keys.
        AppSettings known = fullRecord();
        QCOMPARE(settings.toJson().toQJsonObject().value(QStringLiteral("systemId")),
            known.toJson().toQJsonObject().value(QStringLiteral("systemId")));
        QCOMPARE(settings.dashboardConfig().favoriteEntityIds(), known.dashboardConfig().favoriteEntityIds());
        // This changed copy tests that unknown keys survive copyWith at all three levels: the top
        // level, the dashboard, and inside a layout section (collapsed).
        const AppSettings changed = settings.copyWith(
            settings.dashboardConfig().copyWith({ .favoriteEntityIds = QStringList { QStringLiteral("light.hall") } }),
            QStringLiteral("dark"));
        const QJsonObject written = changed.toJson().toQJsonObject();
        QCOMPARE(written.value(QStringLiteral("recordVersion")), QJsonValue(2));
        QCOMPARE(written.value(QStringLiteral("assistantVoice")).toObject().value(QStringLiteral("language")),
            QJsonValue(QStringLiteral("de")));
        const QJsonObject dashboard = written.value(QStringLiteral("dashboard_config")).toObject();
        QCOMPARE(dashboard.value(QStringLiteral("cardSize")), QJsonValue(QStringLiteral("large")));
        QCOMPARE(dashboard.value(QStringLiteral("favoriteEntityIds")),
            QJsonValue(QJsonArray { QStringLiteral("light.hall") }));
        QCOMPARE(dashboard.value(QStringLiteral("dashboardLayout"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("collapsed")),
            QJsonValue(true));
    }

    void appSettingsCopyWith()
    {
        const AppSettings original = fullRecord();
        const DashboardConfig other = DashboardConfig::emptyConfig();

        // With only a dashboard given, copyWith keeps themePreference. Putting the original
        // dashboard back restores full equality, so nothing else changed.
        const AppSettings sameTheme = original.copyWith(other);
        QCOMPARE(sameTheme.dashboardConfig(), other);
        QCOMPARE(sameTheme.themePreference(), original.themePreference());
        QCOMPARE(sameTheme.copyWith(original.dashboardConfig()), original);

        // With a theme given, only the theme changes; every account field below is copied
        // unchanged.
        const AppSettings dark = original.copyWith(original.dashboardConfig(), QStringLiteral("dark"));
        QCOMPARE(dark.themePreference(), std::optional<QString>(QStringLiteral("dark")));
        QCOMPARE(dark.homeAssistantConfig(), original.homeAssistantConfig());
        QCOMPARE(dark.systemId(), original.systemId());
        QCOMPARE(dark.customerId(), original.customerId());
        QCOMPARE(dark.userType(), original.userType());
        QCOMPARE(dark.userRoleId(), original.userRoleId());
        QCOMPARE(dark.brandId(), original.brandId());
    }

    void dashboardCopyWith()
    {
        const DashboardConfig original = fullRecord().dashboardConfig();

        // Fields not named in the initializer keep the original's values. Setting the theme back
        // gives a config equal to the original.
        const DashboardConfig light = original.copyWith({ .theme = QStringLiteral("light") });
        QCOMPARE(light.theme(), QStringLiteral("light"));
        QCOMPARE(light.copyWith({ .theme = original.theme() }), original);

        const QStringList favourites { QStringLiteral("lock.front_door") };
        const QStringList sensors { QStringLiteral("sensor.power") };
        const DashboardConfig changed
            = original.copyWith({ .favoriteEntityIds = favourites, .topSensorEntityIds = sensors });
        QCOMPARE(changed.favoriteEntityIds(), favourites);
        QCOMPARE(changed.topSensorEntityIds(), sensors);
        QCOMPARE(changed.theme(), original.theme());
        QCOMPARE(changed.dashboardLayout(), original.dashboardLayout());
        QCOMPARE(changed.notificationDeviceEntityIds(), original.notificationDeviceEntityIds());
    }

    // isVisible is true when absent or null; only an explicit false hides a section.
    void sectionVisibility_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("visible");
        QTest::newRow("absent") << QByteArray("{\"id\":\"sensors\",\"name\":\"Sensors\"}") << true;
        QTest::newRow("null") << QByteArray("{\"id\":\"sensors\",\"name\":\"Sensors\",\"isVisible\":null}") << true;
        QTest::newRow("false") << QByteArray("{\"id\":\"sensors\",\"name\":\"Sensors\",\"isVisible\":false}") << false;
    }

    void sectionVisibility()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, visible);
        const DashboardSection section = DashboardSection::fromJson(object(json));
        QCOMPARE(section.id(), QStringLiteral("sensors"));
        QCOMPARE(section.name(), QStringLiteral("Sensors"));
        QCOMPARE(section.isVisible(), visible);
        // isVisible is written in every row, even when true, and after name, in written order.
        QCOMPARE(section.toJson().keys(),
            (QList<QString> { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("isVisible") }));
    }
};

// Runs the tests under a core application with no GUI.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
