#include "rules/entity_card_rules.h"
#include "support/warnings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// An entity from a state id and JSON attributes written compactly in a table.
EntityPtr entity(const QString &id, const QString &state, const char *attributesJson = "{}")
{
    const QJsonObject attributes = QJsonDocument::fromJson(QByteArray(attributesJson)).object();
    return HassEntity::fromJson(QJsonObject {
        { QStringLiteral("entity_id"), id },
        { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), attributes },
    });
}

AppSettings settingsWith(std::optional<HomeAssistantConfig> server)
{
    return AppSettings(AppSettings::Fields {
        .homeAssistantConfig = std::move(server), .dashboardConfig = DashboardConfig::emptyConfig() });
}

} // namespace

class TestEntityCardRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    void iconAndColour_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("colour");
        QTest::newRow("light on") << u"light.a"_s << u"on"_s << u"lightbulb"_s << u"#ffda78"_s;
        QTest::newRow("light off") << u"light.a"_s << u"off"_s << u"lightbulb"_s << u"#777a83"_s;
        QTest::newRow("light home counts as active") << u"light.a"_s << u"home"_s << u"lightbulb"_s << u"#ffda78"_s;
        QTest::newRow("switch on") << u"switch.a"_s << u"on"_s << u"power_settings_new"_s << u"#cef595"_s;
        QTest::newRow("switch unavailable")
            << u"switch.a"_s << u"unavailable"_s << u"power_settings_new"_s << u"#777a83"_s;
        QTest::newRow("fan on") << u"fan.a"_s << u"on"_s << u"air"_s << u"#90bfff"_s;
        QTest::newRow("fan off") << u"fan.a"_s << u"off"_s << u"air"_s << u"#777a83"_s;
        QTest::newRow("climate") << u"climate.a"_s << u"heat"_s << u"thermostat"_s << u"#ffb581"_s;
        QTest::newRow("automation") << u"automation.a"_s << u"on"_s << u"auto_awesome"_s << u"#ffb581"_s;
        QTest::newRow("cover") << u"cover.a"_s << u"open"_s << u"window"_s << u"#efb1ff"_s;
        QTest::newRow("media player") << u"media_player.a"_s << u"playing"_s << u"speaker"_s << u"#efb1ff"_s;
        QTest::newRow("vacuum") << u"vacuum.a"_s << u"docked"_s << u"cleaning_services"_s << u"#efb1ff"_s;
        QTest::newRow("conversation") << u"conversation.a"_s << u"idle"_s << u"chat"_s << u"#efb1ff"_s;
        QTest::newRow("camera") << u"camera.a"_s << u"idle"_s << u"videocam"_s << u"#90bfff"_s;
        QTest::newRow("sensor") << u"sensor.a"_s << u"3"_s << u"sensors"_s << u"#90bfff"_s;
        QTest::newRow("binary sensor") << u"binary_sensor.a"_s << u"on"_s << u"sensors"_s << u"#90bfff"_s;
        QTest::newRow("script") << u"script.a"_s << u"off"_s << u"play_circle_outline"_s << u"#90bfff"_s;
        QTest::newRow("button") << u"button.a"_s << u"unknown"_s << u"radio_button_checked"_s << u"#90bfff"_s;
        QTest::newRow("lock locked") << u"lock.a"_s << u"locked"_s << u"lock"_s << u"#cef595"_s;
        QTest::newRow("lock unlocked") << u"lock.a"_s << u"unlocked"_s << u"lock_open"_s << u"#ff918a"_s;
        QTest::newRow("lock jammed") << u"lock.a"_s << u"jammed"_s << u"lock_open"_s << u"#ff918a"_s;
        QTest::newRow("alarm disarmed") << u"alarm_control_panel.a"_s << u"disarmed"_s << u"security"_s << u"#cef595"_s;
        QTest::newRow("alarm armed home")
            << u"alarm_control_panel.a"_s << u"armed_home"_s << u"security"_s << u"#ff918a"_s;
        QTest::newRow("alarm triggered") << u"alarm_control_panel.a"_s << u"triggered"_s << u"security"_s
                                         << u"#ff918a"_s;
        QTest::newRow("tracker home") << u"device_tracker.a"_s << u"home"_s << u"smartphone"_s << u"#777a83"_s;
        QTest::newRow("unlisted") << u"input_boolean.guest"_s << u"on"_s << u"device_unknown"_s << u"#777a83"_s;
        QTest::newRow("domain compared exactly") << u"Light.a"_s << u"on"_s << u"device_unknown"_s << u"#777a83"_s;
        QTest::newRow("weather sunny") << u"weather.home"_s << u"sunny"_s << u"wb_sunny"_s << u"#90bfff"_s;
        QTest::newRow("weather Cloudy") << u"weather.home"_s << u"Cloudy"_s << u"cloud"_s << u"#90bfff"_s;
        QTest::newRow("weather partlycloudy")
            << u"weather.home"_s << u"partlycloudy"_s << u"wb_cloudy"_s << u"#90bfff"_s;
        QTest::newRow("weather rainy") << u"weather.home"_s << u"rainy"_s << u"umbrella"_s << u"#90bfff"_s;
        QTest::newRow("weather snowy") << u"weather.home"_s << u"snowy"_s << u"ac_unit"_s << u"#90bfff"_s;
        QTest::newRow("weather lightning") << u"weather.home"_s << u"lightning"_s << u"flash_on"_s << u"#90bfff"_s;
        QTest::newRow("weather lightning-rainy")
            << u"weather.home"_s << u"lightning-rainy"_s << u"flash_on"_s << u"#90bfff"_s;
        QTest::newRow("weather fog") << u"weather.home"_s << u"fog"_s << u"cloud_queue"_s << u"#90bfff"_s;
    }
    void iconAndColour()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QFETCH(QString, icon);
        QFETCH(QString, colour);
        const EntityPtr e = entity(id, state);
        QCOMPARE(card::iconName(*e), icon);
        QCOMPARE(card::stateColor(*e).name(), colour);
        QCOMPARE(card::stateColor(*e).alpha(), 255);
    }

    void discOpacity()
    {
        QCOMPARE(card::iconDiscOpacity(true, true), 0.25);
        QCOMPARE(card::iconDiscOpacity(true, false), 0.25);
        QCOMPARE(card::iconDiscOpacity(false, true), 0.15);
        QCOMPARE(card::iconDiscOpacity(false, false), 0.20);
    }

    void stateText_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("homeUnit"); // the home's unit system, for entities that name none
        QTest::newRow("weather") << u"weather.home"_s << u"cloudy"_s << uR"({"temperature":18})"_s << u"18°F cloudy"_s
                                 << u"°F"_s;
        QTest::newRow("weather text temperature")
            << u"weather.home"_s << u"sunny"_s << uR"({"temperature":"72.5"})"_s << u"73°F sunny"_s << u"°F"_s;
        QTest::newRow("weather no temperature")
            << u"weather.home"_s << u"rainy"_s << u"{}"_s << u"-- rainy"_s << u"°F"_s;
        QTest::newRow("temperature sensor in °C") << u"sensor.kitchen_temperature"_s << u"21.6"_s
                                                  << uR"({"unit_of_measurement":"°C"})"_s << u"22°C"_s << u"°F"_s;
        QTest::newRow("temperature sensor in °F") << u"sensor.kitchen_temperature"_s << u"71.6"_s
                                                  << uR"({"unit_of_measurement":"°F"})"_s << u"72°F"_s << u"°C"_s;
        QTest::newRow("weather in °C") << u"weather.home"_s << u"cloudy"_s
                                       << uR"({"temperature":18.4,"temperature_unit":"°C"})"_s << u"18°C cloudy"_s
                                       << u"°F"_s;
        QTest::newRow("weather unit not text")
            << u"weather.home"_s << u"cloudy"_s << uR"({"temperature":18,"temperature_unit":7})"_s << u"18°C cloudy"_s
            << u"°C"_s;
        QTest::newRow("weather without unit in a °C home")
            << u"weather.home"_s << u"cloudy"_s << uR"({"temperature":18.4})"_s << u"18°C cloudy"_s << u"°C"_s;
        QTest::newRow("temperature sensor without unit in a °C home")
            << u"sensor.kitchen_temperature"_s << u"21.6"_s << u"{}"_s << u"22°C"_s << u"°C"_s;
        QTest::newRow("climate in a °C home")
            << u"climate.hall"_s << u"heat"_s << uR"({"current_temperature":20.4})"_s << u"20°C"_s << u"°C"_s;
        QTest::newRow("climate naming its own unit")
            << u"climate.hall"_s << u"heat"_s << uR"({"current_temperature":68,"unit_of_measurement":"°F"})"_s
            << u"68°F"_s << u"°C"_s;
        QTest::newRow("temperature sensor half")
            << u"sensor.temperature"_s << u"-2.5"_s << u"{}"_s << u"-3°F"_s << u"°F"_s;
        QTest::newRow("temperature unavailable")
            << u"sensor.kitchen_temperature"_s << u"unavailable"_s << u"{}"_s << u"--"_s << u"°F"_s;
        QTest::newRow("sensor with unit")
            << u"sensor.humidity"_s << u"45"_s << uR"({"unit_of_measurement":"%"})"_s << u"45 %"_s << u"°F"_s;
        QTest::newRow("sensor without unit") << u"sensor.humidity"_s << u"45"_s << u"{}"_s << u"45"_s << u"°F"_s;
        QTest::newRow("sensor unit not text")
            << u"sensor.humidity"_s << u"45"_s << uR"({"unit_of_measurement":3})"_s << u"45"_s << u"°F"_s;
        QTest::newRow("sensor empty state")
            << u"sensor.power"_s << u""_s << uR"({"unit_of_measurement":"W"})"_s << u"W"_s << u"°F"_s;
        QTest::newRow("climate current") << u"climate.hall"_s << u"heat"_s << uR"({"current_temperature":20.4})"_s
                                         << u"20°F"_s << u"°F"_s;
        QTest::newRow("climate current null")
            << u"climate.hall"_s << u"heat"_s << uR"({"current_temperature":null})"_s << u"--"_s << u"°F"_s;
        QTest::newRow("climate without current") << u"climate.hall"_s << u"heat"_s << u"{}"_s << u"heat"_s << u"°F"_s;
        QTest::newRow("vacuum battery") << u"vacuum.robo"_s << u"docked"_s << uR"({"battery_level":100})"_s
                                        << u"DOCKED (100%)"_s << u"°F"_s;
        QTest::newRow("vacuum battery real")
            << u"vacuum.robo"_s << u"cleaning"_s << uR"({"battery_level":87.5})"_s << u"CLEANING (87.5%)"_s << u"°F"_s;
        QTest::newRow("vacuum battery text")
            << u"vacuum.robo"_s << u"docked"_s << uR"({"battery_level":"90"})"_s << u"DOCKED (90%)"_s << u"°F"_s;
        QTest::newRow("vacuum without battery") << u"vacuum.robo"_s << u"docked"_s << u"{}"_s << u"DOCKED"_s << u"°F"_s;
        QTest::newRow("binary sensor") << u"binary_sensor.door"_s << u"off"_s << u"{}"_s << u"OFF"_s << u"°F"_s;
        QTest::newRow("cover") << u"cover.garage"_s << u"open"_s << u"{}"_s << u"OPEN"_s << u"°F"_s;
        QTest::newRow("unlisted") << u"input_boolean.guest"_s << u"unavailable"_s << u"{}"_s << u"UNAVAILABLE"_s
                                  << u"°F"_s;
    }
    void stateText()
    {
        QFETCH(QString, id);
        QFETCH(QString, state);
        QFETCH(QString, attributes);
        QFETCH(QString, text);
        QFETCH(QString, homeUnit);
        QCOMPARE(card::stateText(*entity(id, state, attributes.toUtf8().constData()), homeUnit), text);
    }

    void quickControls_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("control");
        QTest::newRow("light") << u"light"_s << int(card::QuickControl::toggle);
        QTest::newRow("switch") << u"switch"_s << int(card::QuickControl::toggle);
        QTest::newRow("fan") << u"fan"_s << int(card::QuickControl::toggle);
        QTest::newRow("alarm") << u"alarm_control_panel"_s << int(card::QuickControl::alarmButtons);
        QTest::newRow("lock") << u"lock"_s << int(card::QuickControl::none);
        QTest::newRow("cover") << u"cover"_s << int(card::QuickControl::none);
        QTest::newRow("input_boolean") << u"input_boolean"_s << int(card::QuickControl::none);
    }
    void quickControls()
    {
        QFETCH(QString, domain);
        QFETCH(int, control);
        QCOMPARE(int(card::quickControl(domain)), control);
    }

    void toggle_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("on") << u"on"_s << true << u"turn_off"_s << u"Turn off"_s;
        QTest::newRow("off") << u"off"_s << false << u"turn_on"_s << u"Turn on"_s;
        QTest::newRow("unavailable") << u"unavailable"_s << false << u"turn_on"_s << u"Turn on"_s;
        QTest::newRow("ON") << u"ON"_s << false << u"turn_on"_s << u"Turn on"_s;
    }
    void toggle()
    {
        QFETCH(QString, state);
        QFETCH(bool, on);
        QFETCH(QString, service);
        QFETCH(QString, tooltip);
        const EntityPtr e = entity(QStringLiteral("light.a"), state);
        QCOMPARE(card::isToggleOn(*e), on);
        QCOMPARE(card::toggleService(*e), service);
        QCOMPARE(card::toggleTooltip(*e), tooltip);
    }

    void alarmButtons_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QList<bool>>("enabled");
        QTest::newRow("armed_home") << u"armed_home"_s << QList<bool> { false, true, true };
        QTest::newRow("armed_away") << u"armed_away"_s << QList<bool> { true, false, true };
        QTest::newRow("disarmed") << u"disarmed"_s << QList<bool> { true, true, false };
        QTest::newRow("triggered") << u"triggered"_s << QList<bool> { true, true, true };
        QTest::newRow("pending") << u"pending"_s << QList<bool> { true, true, true };
        QTest::newRow("arming") << u"arming"_s << QList<bool> { true, true, true };
    }
    void alarmButtons()
    {
        QFETCH(QString, state);
        QFETCH(QList<bool>, enabled);
        const EntityPtr panel = entity(QStringLiteral("alarm_control_panel.home"), state);
        const auto &buttons = card::alarmButtons();
        QCOMPARE(buttons.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(card::isAlarmButtonEnabled(buttons[i], *panel), enabled[i]);
    }

    void alarmButtonTable()
    {
        const auto &buttons = card::alarmButtons();
        QCOMPARE(buttons[0].tooltip, QStringLiteral("Arm Home"));
        QCOMPARE(buttons[0].icon, QStringLiteral("home_outlined"));
        QCOMPARE(buttons[1].icon, QStringLiteral("shield_outlined"));
        QCOMPARE(buttons[2].icon, QStringLiteral("lock_open_outlined"));
        QCOMPARE(buttons[0].service, QStringLiteral("alarm_arm_home"));
        QCOMPARE(buttons[0].color.name(), QStringLiteral("#ffda78"));
        QCOMPARE(buttons[1].tooltip, QStringLiteral("Arm Away"));
        QCOMPARE(buttons[1].service, QStringLiteral("alarm_arm_away"));
        QCOMPARE(buttons[1].color.name(), QStringLiteral("#ff918a"));
        QCOMPARE(buttons[2].tooltip, QStringLiteral("Disarm"));
        QCOMPARE(buttons[2].service, QStringLiteral("alarm_disarm"));
        QCOMPARE(buttons[2].color.name(), QStringLiteral("#cef595"));
    }

    void pulse_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("pulses");
        QTest::newRow("on") << u"on"_s << true;
        QTest::newRow("playing") << u"playing"_s << true;
        QTest::newRow("paused") << u"paused"_s << false;
        QTest::newRow("home") << u"home"_s << false;
        QTest::newRow("open") << u"open"_s << false;
        QTest::newRow("On") << u"On"_s << false;
    }
    void pulse()
    {
        QFETCH(QString, state);
        QFETCH(bool, pulses);
        QCOMPARE(card::shouldPulse(*entity(QStringLiteral("media_player.a"), state)), pulses);
    }

    void scale_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("150") << 150.0 << 1.0;
        QTest::newRow("200") << 200.0 << 1.0;
        QTest::newRow("260") << 260.0 << 1.3;
        QTest::newRow("320") << 320.0 << 1.6;
        QTest::newRow("400") << 400.0 << 1.6;
    }
    void scale()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, scale);
        QCOMPARE(card::scaleForWidth(width), scale);
    }

    void picture_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QString>("url"); // empty: no picture
        QTest::addColumn<bool>("withToken");
        QTest::newRow("no trailing slash") << u"http://ha.local:8123"_s << uR"({"entity_picture":"/api/image/1"})"_s
                                           << u"http://ha.local:8123/api/image/1"_s << true;
        QTest::newRow("one trailing slash") << u"http://ha.local:8123/"_s << uR"({"entity_picture":"/api/image/1"})"_s
                                            << u"http://ha.local:8123/api/image/1"_s << true;
        QTest::newRow("two trailing slashes keep one")
            << u"http://ha.local:8123//"_s << uR"({"entity_picture":"/a.png"})"_s << u"http://ha.local:8123//a.png"_s
            << true;
        QTest::newRow("picture not a text")
            << u"http://ha.local:8123"_s << uR"({"entity_picture":42})"_s << u""_s << false;
        QTest::newRow("no picture") << u"http://ha.local:8123"_s << u"{}"_s << u""_s << false;
        QTest::newRow("absolute on the server")
            << u"http://ha.local:8123"_s << uR"({"entity_picture":"http://ha.local:8123/local/a.png"})"_s
            << u"http://ha.local:8123/local/a.png"_s << true;
        QTest::newRow("absolute elsewhere gets no token")
            << u"http://ha.local:8123"_s << uR"({"entity_picture":"https://cdn.example.com/a.png"})"_s
            << u"https://cdn.example.com/a.png"_s << false;
        QTest::newRow("other port gets no token")
            << u"http://ha.local:8123"_s << uR"({"entity_picture":"http://ha.local:9000/a.png"})"_s
            << u"http://ha.local:9000/a.png"_s << false;
        QTest::newRow("other scheme gets no token")
            << u"https://ha.local"_s << uR"({"entity_picture":"http://ha.local/a.png"})"_s << u"http://ha.local/a.png"_s
            << false;
        QTest::newRow("user info trick gets no token")
            << u"http://ha.local:8123"_s << uR"({"entity_picture":"@evil.example/a.png"})"_s
            << u"http://ha.local:8123@evil.example/a.png"_s << false;
        QTest::newRow("not http") << u"http://ha.local:8123"_s << uR"({"entity_picture":"file:///etc/passwd"})"_s
                                  << u""_s << false;
    }
    void picture()
    {
        QFETCH(QString, server);
        QFETCH(QString, attributes);
        QFETCH(QString, url);
        QFETCH(bool, withToken);
        const EntityPtr camera
            = entity(QStringLiteral("camera.door"), QStringLiteral("idle"), attributes.toUtf8().constData());
        const AppSettings settings = settingsWith(HomeAssistantConfig { server, QStringLiteral("secret-token") });
        const auto request = card::pictureRequest(*camera, &settings);
        if (url.isEmpty()) {
            QVERIFY(!request);
            return;
        }
        QVERIFY(request);
        QCOMPARE(request->url().toString(QUrl::FullyEncoded), url);
        QCOMPARE(request->hasRawHeader("Authorization"), withToken);
        if (withToken) {
            QCOMPARE(request->rawHeader("Authorization"), QByteArray("Bearer secret-token"));
            QCOMPARE(request->attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                int(QNetworkRequest::SameOriginRedirectPolicy));
        }
    }

    void noPictureWithoutServer()
    {
        const EntityPtr camera
            = entity(QStringLiteral("camera.door"), QStringLiteral("idle"), R"({"entity_picture":"/a.png"})");
        const AppSettings settings = settingsWith(std::nullopt);
        QVERIFY(!card::pictureAddress(*camera, &settings));
        QVERIFY(!card::pictureAddress(*camera, nullptr));
    }

    void tokenWithControlCharacterIsNeverSent_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("CR LF") << QStringLiteral("abc\r\nX-Evil: 1");
        QTest::newRow("LF") << QStringLiteral("abc\nX-Evil: 1");
        QTest::newRow("NUL") << QString::fromLatin1("abc\0def", 7);
        QTest::newRow("tab") << QStringLiteral("abc\tdef");
        QTest::newRow("escape") << QStringLiteral("abc\x1b[2J");
        QTest::newRow("delete") << QStringLiteral("abc\x7f");
    }
    void tokenWithControlCharacterIsNeverSent()
    {
        QFETCH(QString, token);
        const EntityPtr camera
            = entity(QStringLiteral("camera.door"), QStringLiteral("idle"), R"({"entity_picture":"/a.png"})");
        const AppSettings settings
            = settingsWith(HomeAssistantConfig { QStringLiteral("http://ha.local:8123"), token });
        const auto request = card::pictureRequest(*camera, &settings);
        QVERIFY(request);
        QVERIFY(!request->hasRawHeader("Authorization"));
    }
};

QTEST_MAIN(TestEntityCardRules)
#include "test_entity_card_rules.moc"
