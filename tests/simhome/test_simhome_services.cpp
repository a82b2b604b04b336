// How service calls change the home's entities, the way Home Assistant's
// integrations change them.
#include "simhome/simhome.h"
#include "support/warnings.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Tests that service calls on a fresh simulated home change entity states and attributes, and that
// bad calls are refused with a given kind and message. Each test function gets its own SimHome
// from init, so no change carries over to the next function. Most checks go through callService,
// then read the result back through state, states or the two helpers here. Table-driven tests
// compare only the attributes a row names, so other attributes may hold anything. Group, script
// and sensor-average results are polled with QTRY_COMPARE because they settle after the call
// returns.
QJsonObject attributesOf(const simhome::SimHome &home, const QString &id)
{
    return home.state(id).value(u"attributes"_s).toObject();
}

QString stateOf(const simhome::SimHome &home, const QString &id)
{
    return home.state(id).value(u"state"_s).toString();
}

} // namespace

class TestSimhomeServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // QtTest calls init before every test function, so this setup runs once per test.
        failOnUnexpectedWarnings();
        // A new home per test resets every entity to its starting state, which several rows rely
        // on, such as a toggle that expects the heater to go from on to off.
        home = std::make_unique<simhome::SimHome>();
    }
    void cleanup() { home.reset(); }

    void stateChanges_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("state");
        // This is a subset check: only keys present here are compared, and extra attributes on the
        // entity are ignored.
        QTest::addColumn<QJsonObject>("attributes"); // expected among the new attributes

        // The row data is taken by value, so adding entity_id changes only this row's copy. Each
        // row therefore targets the same entity that the test later reads back.
        const auto row = [](const char *name, const QString &domain, const QString &service, const QString &entity,
                             QJsonObject data, const QString &state, const QJsonObject &attributes = {}) {
            data.insert(u"entity_id"_s, entity);
            QTest::newRow(name) << domain << service << data << entity << state << attributes;
        };
        row("switch on", u"switch"_s, u"turn_on"_s, u"switch.coffee_maker"_s, {}, u"on"_s);
        // Toggle flips the current state. The row expects off, so the heater must start on in a
        // fresh home.
        row("switch toggle", u"switch"_s, u"toggle"_s, u"switch.office_heater"_s, {}, u"off"_s);
        row("input boolean", u"input_boolean"_s, u"turn_on"_s, u"input_boolean.guest_mode"_s, {}, u"on"_s);
        row("automation off", u"automation"_s, u"turn_off"_s, u"automation.porch_light_at_sunset"_s, {}, u"off"_s);
        row("fan percentage", u"fan"_s, u"turn_on"_s, u"fan.bedroom_ceiling_fan"_s, { { u"percentage"_s, 66 } },
            u"on"_s, { { u"percentage"_s, 66 } });
        // Turning a fan off is expected to set its percentage to 0, not just change the state
        // text.
        row("fan off", u"fan"_s, u"turn_off"_s, u"fan.living_room_tower_fan"_s, {}, u"off"_s,
            { { u"percentage"_s, 0 } });
        row("light colour temperature", u"light"_s, u"turn_on"_s, u"light.living_room_lamp"_s,
            { { u"color_temp_kelvin"_s, 4000 }, { u"brightness"_s, 100 } }, u"on"_s,
            { { u"color_mode"_s, u"color_temp"_s }, { u"color_temp_kelvin"_s, 4000 }, { u"brightness"_s, 100 } });
        // This light takes colour temperature in mireds. The same key sent to a kelvin light is
        // refused in refusals.
        row("light colour temperature in mireds (an older light)", u"light"_s, u"turn_on"_s, u"light.bedroom_ceiling"_s,
            { { u"color_temp"_s, 250 } }, u"on"_s, { { u"color_mode"_s, u"color_temp"_s }, { u"color_temp"_s, 250 } });
        // Hue 240 at full saturation is pure blue, so the derived rgb_color is expected to be 0,
        // 0, 255.
        row("light colour", u"light"_s, u"turn_on"_s, u"light.bedroom_ceiling"_s,
            { { u"hs_color"_s, QJsonArray { 240, 100 } } }, u"on"_s,
            { { u"color_mode"_s, u"hs"_s }, { u"hs_color"_s, QJsonArray { 240, 100 } },
                { u"rgb_color"_s, QJsonArray { 0, 0, 255 } } });
        // brightness_pct is rescaled to the 0..255 brightness range, so 100 percent gives 255.
        row("light brightness pct", u"light"_s, u"turn_on"_s, u"light.office_desk"_s, { { u"brightness_pct"_s, 100 } },
            u"on"_s, { { u"brightness"_s, 255 }, { u"color_mode"_s, u"brightness"_s } });
        // A brightness above the range is clamped, not refused: 300 becomes 255.
        row("light brightness clamped", u"light"_s, u"turn_on"_s, u"light.hallway"_s, { { u"brightness"_s, 300 } },
            u"on"_s, { { u"brightness"_s, 255 } });
        // Setting a target temperature leaves the heat mode in place and expects hvac_action to
        // read idle.
        row("climate temperature", u"climate"_s, u"set_temperature"_s, u"climate.living_room_thermostat"_s,
            { { u"temperature"_s, 19.5 } }, u"heat"_s, { { u"temperature"_s, 19.5 }, { u"hvac_action"_s, u"idle"_s } });
        row("climate mode", u"climate"_s, u"set_hvac_mode"_s, u"climate.bedroom_ac"_s,
            { { u"hvac_mode"_s, u"cool"_s } }, u"cool"_s, { { u"hvac_action"_s, u"cooling"_s } });
        row("climate fan mode", u"climate"_s, u"set_fan_mode"_s, u"climate.living_room_thermostat"_s,
            { { u"fan_mode"_s, u"high"_s } }, u"heat"_s, { { u"fan_mode"_s, u"high"_s } });
        row("cover close", u"cover"_s, u"close_cover"_s, u"cover.living_room_blinds"_s, {}, u"closed"_s,
            { { u"current_position"_s, 0 } });
        row("cover open", u"cover"_s, u"open_cover"_s, u"cover.garage_door"_s, {}, u"open"_s);
        row("cover position", u"cover"_s, u"set_cover_position"_s, u"cover.bedroom_shutter"_s,
            { { u"position"_s, 10 } }, u"open"_s, { { u"current_position"_s, 10 } });
        row("unlock", u"lock"_s, u"unlock"_s, u"lock.front_door"_s, {}, u"unlocked"_s);
        row("lock", u"lock"_s, u"lock"_s, u"lock.back_door"_s, {}, u"locked"_s);
        row("arm home", u"alarm_control_panel"_s, u"alarm_arm_home"_s, u"alarm_control_panel.quillane"_s, {},
            u"armed_home"_s);
        row("arm away", u"alarm_control_panel"_s, u"alarm_arm_away"_s, u"alarm_control_panel.quillane"_s,
            { { u"code"_s, u"1234"_s } }, u"armed_away"_s);
        row("arm night", u"alarm_control_panel"_s, u"alarm_arm_night"_s, u"alarm_control_panel.quillane"_s, {},
            u"armed_night"_s);
        row("pause", u"media_player"_s, u"media_pause"_s, u"media_player.living_room_tv"_s, {}, u"paused"_s);
        // play_pause on a TV that starts playing is expected to pause it, the same result as
        // media_pause.
        row("play pause", u"media_player"_s, u"media_play_pause"_s, u"media_player.living_room_tv"_s, {}, u"paused"_s);
        row("volume", u"media_player"_s, u"volume_set"_s, u"media_player.kitchen_speaker"_s,
            { { u"volume_level"_s, 0.6 } }, u"idle"_s, { { u"volume_level"_s, 0.6 } });
        row("mute", u"media_player"_s, u"volume_mute"_s, u"media_player.kitchen_speaker"_s,
            { { u"is_volume_muted"_s, true } }, u"idle"_s, { { u"is_volume_muted"_s, true } });
        // Skipping a track resets media_position to 0 along with the new title.
        row("next track", u"media_player"_s, u"media_next_track"_s, u"media_player.living_room_tv"_s, {}, u"playing"_s,
            { { u"media_title"_s, u"Northern Window"_s }, { u"media_position"_s, 0 } });
        row("previous track", u"media_player"_s, u"media_previous_track"_s, u"media_player.living_room_tv"_s, {},
            u"playing"_s, { { u"media_title"_s, u"Paper Boats"_s } });
        row("player on", u"media_player"_s, u"turn_on"_s, u"media_player.bedroom_speaker"_s, {}, u"idle"_s);
        row("vacuum start", u"vacuum"_s, u"start"_s, u"vacuum.robo_cleaner"_s, {}, u"cleaning"_s);
        row("vacuum home", u"vacuum"_s, u"return_to_base"_s, u"vacuum.robo_cleaner"_s, {}, u"returning"_s);
    }

    void stateChanges()
    {
        QFETCH(QString, domain);
        QFETCH(QString, service);
        QFETCH(QJsonObject, data);
        QFETCH(QString, entity);
        QFETCH(QString, state);
        QFETCH(QJsonObject, attributes);
        // ServiceOutcome carries ok(), an optional failure with kind and message, and the list of
        // entities the call changed.
        const simhome::ServiceOutcome outcome = home->callService(domain, service, data);
        // The failure message, when present, is printed so a failing row shows why the call was
        // refused.
        QVERIFY2(outcome.ok(), qPrintable(outcome.failure ? outcome.failure->message : QString()));
        // The entity must appear in changed as well as hold the new state, so the outcome and the
        // stored state are checked separately.
        QVERIFY(outcome.changed.contains(entity));
        QCOMPARE(stateOf(*home, entity), state);
        const QJsonObject now = attributesOf(*home, entity);
        // Values are compared with JSON equality, so an int 66 and a string "66" would not match.
        // The message shows the actual value for the failing key.
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            QVERIFY2(now.value(it.key()) == it.value(),
                qPrintable(it.key() + u": "_s + now.value(it.key()).toVariant().toString()));
    }

    // The lights speak the current form, kelvin only, before and after a
    // call; one light keeps the older form, mireds only.
    void lightsSpeakKelvinExceptTheOlderOne()
    {
        QVERIFY(home->callService(u"light"_s, u"turn_on"_s,
                        { { u"entity_id"_s, u"light.living_room_lamp"_s }, { u"color_temp_kelvin"_s, 3000 } })
                    .ok());
        QVERIFY(home->callService(u"light"_s, u"turn_on"_s,
                        { { u"entity_id"_s, u"light.bedroom_ceiling"_s }, { u"color_temp"_s, 300 } })
                    .ok());
        // Counts kelvin lights that were checked, so the test cannot pass with an empty loop.
        int kelvinLights = 0;
        for (const QJsonValue &state : home->states()) {
            const QString id = state[u"entity_id"_s].toString();
            const QJsonObject attributes = state[u"attributes"_s].toObject();
            // Only lights that support the color_temp mode are checked. Lights limited to other
            // modes are skipped.
            if (!id.startsWith(u"light."_s)
                || !attributes.value(u"supported_color_modes"_s).toArray().contains(u"color_temp"_s))
                continue;
            // Every light in the loop except bedroom_ceiling must carry the kelvin keys and none
            // of the mireds keys. bedroom_ceiling must do the reverse.
            const bool older = id == u"light.bedroom_ceiling"_s;
            for (const QString &key : { u"min_mireds"_s, u"max_mireds"_s, u"color_temp"_s })
                QVERIFY2(attributes.contains(key) == older, qPrintable(id + u' ' + key));
            for (const QString &key : { u"min_color_temp_kelvin"_s, u"max_color_temp_kelvin"_s })
                QVERIFY2(attributes.contains(key) == !older, qPrintable(id + u' ' + key));
            kelvinLights += older ? 0 : 1;
        }
        // At least two kelvin lights must have been inspected. Without this, a home with no such
        // lights would pass silently.
        QVERIFY(kelvinLights >= 2);
        QCOMPARE(attributesOf(*home, u"light.living_room_lamp"_s).value(u"color_temp_kelvin"_s).toInt(), 3000);
        QCOMPARE(attributesOf(*home, u"light.bedroom_ceiling"_s).value(u"color_temp"_s).toInt(), 300);
    }

    // A light that is off drops its brightness, colour and effect attributes but keeps
    // supported_color_modes. A plain turn_on then brings back the earlier brightness and colour
    // mode.
    void offLightLosesItsColourAndComesBackWithIt()
    {
        QVERIFY(
            home->callService(u"light"_s, u"turn_off"_s, { { u"entity_id"_s, u"light.living_room_ceiling"_s } }).ok());
        const QJsonObject off = attributesOf(*home, u"light.living_room_ceiling"_s);
        for (const QString &key : { u"brightness"_s, u"color_mode"_s, u"hs_color"_s, u"rgb_color"_s, u"xy_color"_s,
                 u"color_temp"_s, u"color_temp_kelvin"_s, u"effect"_s })
            QVERIFY2(!off.contains(key), qPrintable(key));
        QVERIFY(off.contains(u"supported_color_modes"_s));
        QVERIFY(
            home->callService(u"light"_s, u"turn_on"_s, { { u"entity_id"_s, u"light.living_room_ceiling"_s } }).ok());
        const QJsonObject on = attributesOf(*home, u"light.living_room_ceiling"_s);
        // The turn_on call carries no brightness or colour, so 180 and hs must be values the light
        // remembered from before it was turned off.
        QCOMPARE(on.value(u"brightness"_s).toInt(), 180);
        QCOMPARE(on.value(u"color_mode"_s).toString(), u"hs"_s);
    }

    void lastChangedMovesOnlyWithTheStateText()
    {
        // Changing only an attribute must move last_updated but not last_changed. A change of
        // state text moves both to the same value.
        const QJsonObject before = home->state(u"light.kitchen_pendants"_s);
        QVERIFY(home->callService(u"light"_s, u"turn_on"_s,
                        { { u"entity_id"_s, u"light.kitchen_pendants"_s }, { u"brightness"_s, 40 } })
                    .ok());
        const QJsonObject dimmed = home->state(u"light.kitchen_pendants"_s);
        QCOMPARE(dimmed[u"last_changed"_s], before[u"last_changed"_s]);
        // Comparing the timestamps as strings orders them correctly only while they share one
        // fixed-width format.
        QVERIFY(dimmed[u"last_updated"_s].toString() > before[u"last_updated"_s].toString());
        QVERIFY(home->callService(u"light"_s, u"turn_off"_s, { { u"entity_id"_s, u"light.kitchen_pendants"_s } }).ok());
        const QJsonObject off = home->state(u"light.kitchen_pendants"_s);
        // The state text went from on to off, so both timestamps were written in the same update
        // and are equal.
        QCOMPARE(off[u"last_changed"_s], off[u"last_updated"_s]);
        QVERIFY(off[u"last_changed"_s].toString() > before[u"last_changed"_s].toString());
        // A call that changes nothing writes nothing.
        const simhome::ServiceOutcome again
            = home->callService(u"light"_s, u"turn_off"_s, { { u"entity_id"_s, u"light.kitchen_pendants"_s } });
        QVERIFY(again.ok());
        QVERIFY(again.changed.isEmpty());
        // The whole state object is compared, including both timestamps, to show that a no-op call
        // rewrote nothing.
        QCOMPARE(home->state(u"light.kitchen_pendants"_s), off);
    }

    void lightGroupPassesCallsToItsMembers()
    {
        QVERIFY(home->callService(u"light"_s, u"turn_off"_s, { { u"entity_id"_s, u"light.all_lights"_s } }).ok());
        // A group's members are listed in its entity_id attribute. Each member changes at once, so
        // a plain QCOMPARE is enough here.
        for (const QJsonValue &member : attributesOf(*home, u"light.all_lights"_s).value(u"entity_id"_s).toArray())
            QCOMPARE(stateOf(*home, member.toString()), u"off"_s);
        // The group follows its members a moment later.
        QTRY_COMPARE(stateOf(*home, u"light.all_lights"_s), u"off"_s);
        // Turning on a single member is enough for the group to read on again.
        QVERIFY(home->callService(u"light"_s, u"turn_on"_s, { { u"entity_id"_s, u"light.hallway"_s } }).ok());
        QTRY_COMPARE(stateOf(*home, u"light.all_lights"_s), u"on"_s);
    }

    void binarySensorGroupsFollowTheirMembers()
    {
        // setState writes straight into the home without a service call. The group sensors derive
        // their value from members after the write, so they are polled.
        home->setState(u"binary_sensor.kitchen_smoke"_s, u"on"_s, { { u"device_class"_s, u"smoke"_s } });
        QTRY_COMPARE(stateOf(*home, u"binary_sensor.smoke_group_sensor"_s), u"on"_s);
        home->setState(u"sensor.kitchen_temperature"_s, u"25.0"_s, { { u"unit_of_measurement"_s, u"\u00b0C"_s } });
        // The values sum to 65.3, and 65.3 / 3 = 21.766..., which is shown rounded to two decimals
        // as 21.77.
        QTRY_COMPARE(stateOf(*home, u"sensor.average_temperature_sensor"_s), u"21.77"_s); // (20.5 + 19.8 + 25) / 3
    }

    void alarmConfirmationServices()
    {
        // The panel's current attributes are passed back in, so only the state text changes to
        // pending.
        home->setState(
            u"alarm_control_panel.quillane"_s, u"pending"_s, attributesOf(*home, u"alarm_control_panel.quillane"_s));
        // Both services are called on the quillane domain with no data. Each one moves the panel
        // and the status sensor together.
        QVERIFY(home->callService(u"quillane"_s, u"confirmpendingalarmservice"_s).ok());
        QCOMPARE(stateOf(*home, u"alarm_control_panel.quillane"_s), u"triggered"_s);
        QCOMPARE(stateOf(*home, u"sensor.alarm_status_sensor"_s), u"confirmed"_s);
        QVERIFY(home->callService(u"quillane"_s, u"cancelalarmservice"_s).ok());
        QCOMPARE(stateOf(*home, u"alarm_control_panel.quillane"_s), u"disarmed"_s);
        QCOMPARE(stateOf(*home, u"sensor.alarm_status_sensor"_s), u"cancelled"_s);
    }

    void statelessEntitiesRecordWhenTheyWereUsed()
    {
        QVERIFY(home->callService(u"button"_s, u"press"_s, { { u"entity_id"_s, u"button.restart_router"_s } }).ok());
        QVERIFY(home->callService(u"scene"_s, u"turn_on"_s, { { u"entity_id"_s, u"scene.movie_night"_s } }).ok());
        // Accepts only a full date and time with six fractional digits and a +00:00 offset. Button
        // and scene states hold the moment they were last used.
        static const QRegularExpression timestamp(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\\+00:00$"_s);
        QVERIFY(timestamp.match(stateOf(*home, u"button.restart_router"_s)).hasMatch());
        QVERIFY(timestamp.match(stateOf(*home, u"scene.movie_night"_s)).hasMatch());
    }

    void scriptsRunAndFinish_data()
    {
        QTest::addColumn<QString>("service");
        QTest::newRow("turn_on") << u"turn_on"_s;
        QTest::newRow("script as a service") << u"good_night"_s;
    }

    void scriptsRunAndFinish()
    {
        QFETCH(QString, service);
        // With turn_on the script is named in entity_id. When the script is called as its own
        // service, no data is sent.
        const simhome::ServiceOutcome outcome = home->callService(u"script"_s, service,
            service == u"turn_on"_s ? QJsonObject { { u"entity_id"_s, u"script.good_night"_s } } : QJsonObject {});
        QVERIFY(outcome.ok());
        // The script reads on right after the call and turns off later on its own, which is why
        // the second check polls.
        QCOMPARE(stateOf(*home, u"script.good_night"_s), u"on"_s);
        QTRY_COMPARE(stateOf(*home, u"script.good_night"_s), u"off"_s);
        // last_triggered must have been written. An empty or missing value fails the prefix check.
        QVERIFY(attributesOf(*home, u"script.good_night"_s).value(u"last_triggered"_s).toString().startsWith(u"20"_s));
        // A service named after an unknown script is refused rather than ignored.
        QVERIFY(!home->callService(u"script"_s, u"no_such_script"_s).ok());
    }

    void notificationsAreCreatedAndDismissed()
    {
        // The home starts with some notifications, so the test counts relative to that number.
        const int before = int(home->notifications().size());
        QVERIFY(home->callService(u"persistent_notification"_s, u"create"_s,
                        { { u"message"_s, u"Water leak in the **basement**"_s }, { u"title"_s, u"Leak"_s },
                            { u"notification_id"_s, u"leak"_s } })
                    .ok());
        QCOMPARE(home->notifications().size(), before + 1);
        // The message is stored as given, markdown included, and the new notification is appended
        // last.
        QCOMPARE(home->notifications().last()[u"message"_s].toString(), u"Water leak in the **basement**"_s);
        QVERIFY(home->callService(u"persistent_notification"_s, u"dismiss"_s, { { u"notification_id"_s, u"leak"_s } })
                    .ok());
        QCOMPARE(home->notifications().size(), before);
        const simhome::ServiceOutcome missing
            = home->callService(u"persistent_notification"_s, u"create"_s, { { u"title"_s, u"x"_s } });
        QVERIFY(!missing.ok());
        // message is required, so a create call carrying only a title is refused with this exact
        // text.
        QCOMPARE(missing.failure->message, u"required key not provided @ data['message']"_s);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        using Kind = simhome::schema::FailureKind;
        QTest::newRow("bad entity id")
            << u"light"_s << u"turn_on"_s << QJsonObject { { u"entity_id"_s, u"not an id"_s } }
            << int(Kind::InvalidFormat)
            << u"Entity not an id is neither a valid entity ID nor a valid UUID for dictionary value @ data['entity_id']"_s;
        // heat is a known HVAC mode but this entity lacks it, so this is a Validation failure. An
        // unknown mode name fails format checking instead.
        QTest::newRow("hvac mode the entity lacks")
            << u"climate"_s << u"set_hvac_mode"_s
            << QJsonObject { { u"entity_id"_s, u"climate.bedroom_ac"_s }, { u"hvac_mode"_s, u"heat"_s } }
            << int(Kind::Validation)
            << u"HVAC mode heat is not valid. Valid HVAC modes are: off, cool, dry, fan_only"_s;
        QTest::newRow("no such hvac mode")
            << u"climate"_s << u"set_hvac_mode"_s
            << QJsonObject { { u"entity_id"_s, u"climate.bedroom_ac"_s }, { u"hvac_mode"_s, u"boil"_s } }
            << int(Kind::InvalidFormat)
            << u"value must be one of ['off', 'heat', 'cool', 'heat_cool', 'auto', 'dry', 'fan_only'] for dictionary value @ data['hvac_mode']"_s;
        QTest::newRow("volume above one")
            << u"media_player"_s << u"volume_set"_s
            << QJsonObject { { u"entity_id"_s, u"media_player.kitchen_speaker"_s }, { u"volume_level"_s, 3 } }
            << int(Kind::InvalidFormat) << u"value must be at most 1 for dictionary value @ data['volume_level']"_s;
        // A light that uses kelvin has no color_temp key in its schema, so sending mireds counts
        // as an extra key.
        QTest::newRow("mireds to a light that speaks kelvin")
            << u"light"_s << u"turn_on"_s
            << QJsonObject { { u"entity_id"_s, u"light.living_room_lamp"_s }, { u"color_temp"_s, 250 } }
            << int(Kind::InvalidFormat) << u"extra keys not allowed @ data['color_temp']"_s;
        QTest::newRow("position missing")
            << u"cover"_s << u"set_cover_position"_s << QJsonObject { { u"entity_id"_s, u"cover.bedroom_shutter"_s } }
            << int(Kind::InvalidFormat) << u"required key not provided @ data['position']"_s;
    }

    void refusals()
    {
        QFETCH(QString, domain);
        QFETCH(QString, service);
        QFETCH(QJsonObject, data);
        QFETCH(int, kind);
        QFETCH(QString, message);
        // A snapshot of every state is taken before the call, so the test can show a refused call
        // changed nothing at all.
        const QJsonArray before = home->states();
        const simhome::ServiceOutcome outcome = home->callService(domain, service, data);
        QVERIFY(!outcome.ok());
        QCOMPARE(int(outcome.failure->kind), kind);
        QCOMPARE(outcome.failure->message, message);
        QCOMPARE(home->states(), before);
    }

    // Targeting uses an entity's own area over its device's area. That is why the speaker is
    // reached through the kitchen and the TV is left playing.
    void targetsByAreaAndDevice()
    {
        // The kitchen speaker's device lies in the living room, the speaker itself in the kitchen.
        QVERIFY(home->callService(u"media_player"_s, u"turn_off"_s, { { u"area_id"_s, u"kitchen"_s } }).ok());
        QCOMPARE(stateOf(*home, u"media_player.kitchen_speaker"_s), u"off"_s);
        QCOMPARE(stateOf(*home, u"media_player.living_room_tv"_s), u"playing"_s);
        // The homeassistant domain spreads turn_off across entities of different domains named in
        // one list.
        QVERIFY(
            home->callService(u"homeassistant"_s, u"turn_off"_s,
                    { { u"entity_id"_s, QJsonArray { u"switch.office_heater"_s, u"fan.living_room_tower_fan"_s } } })
                .ok());
        QCOMPARE(stateOf(*home, u"switch.office_heater"_s), u"off"_s);
        QCOMPARE(stateOf(*home, u"fan.living_room_tower_fan"_s), u"off"_s);
    }

private:
    std::unique_ptr<simhome::SimHome> home;
};

QTEST_MAIN(TestSimhomeServices)
#include "test_simhome_services.moc"
