/*
 * Builds a deterministic list of fake entity state objects as JSON. generateStates seeds one
 * Generator with the variant and asks it for one object per index. Each object gets a room, a
 * domain picked by percentage, a state, attributes and timestamps. Helpers that fill attributes
 * draw from the same generator, so every value depends on how many draws came before it.
 * Inserting, removing or reordering a `_random` call therefore changes every entity that follows.
 * The same count and variant give the same output.
 */
#include "state_generator.h"

#include "ha_format.h"

#include <QJsonObject>
#include <QRandomGenerator>

#include <cmath>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

// Sixteen room keys. Each entity picks one uniformly. The key goes into the entity id unchanged
// and, through roomName, into the friendly name.
const char16_t *const rooms[] = { u"living_room", u"kitchen", u"bedroom", u"office", u"hallway", u"garage", u"garden",
    u"bathroom", u"attic", u"basement", u"nursery", u"guest_room", u"dining_room", u"laundry", u"porch", u"study" };

// Turns a key into a title: underscores become spaces and the first letter of each word is
// upper-cased, so "guest_room" gives "Guest Room". Letters that do not start a word are left as
// they are.
QString roomName(const QString &room)
{
    QString name = room;
    name.replace(u'_', u' ');
    bool start = true;
    for (QChar &c : name) {
        if (start)
            c = c.toUpper();
        // The next character starts a word only if this one is a space. This is why `start` begins
        // as true, so the first character is capitalised.
        start = c == u' ';
    }
    return name;
}

class Generator {
public:
    // The variant is the seed. Two generators built with the same variant produce identical
    // sequences of draws.
    explicit Generator(quint32 variant)
        : _random(variant)
    {
    }

    // Builds the state object for one position in the list. `index` only feeds the visible number
    // and the automation id; everything else comes from draws.
    QJsonObject next(int index)
    {
        const QString room = QString::fromUtf16(rooms[_random.bounded(int(std::size(rooms)))]);
        // `pick` chooses the domain by cumulative percentage: temperature 22, humidity 10, power
        // 6, binary sensor 12, light 14, switch 8, climate 4, cover 5, media player 3, fan 3, lock
        // 2, automation 6, device tracker 2, input boolean 3. Together these make 100.
        const int pick = _random.bounded(100);
        QString id;
        QString state;
        QJsonObject a;
        const QString place = roomName(room);
        // One-based, so index 0 yields ids ending in "_1" and labels such as "Kitchen Temperature
        // 1".
        const QString n = QString::number(index + 1);
        const auto label = [&](const QString &what) { return QString(place + u' ' + what + u' ' + n); };
        if (pick < 22) {
            id = u"sensor."_s + room + u"_temperature_"_s + n;
            // bounded(90) gives 0..89, so values run from 16.0 to 24.9 with one decimal. For
            // example, a draw of 57 gives "21.7".
            state = QString::number(16 + _random.bounded(90) / 10.0, 'f', 1);
            a = measurement(u"temperature"_s, u"\u00b0C"_s, label(u"Temperature"_s));
        } else if (pick < 32) {
            id = u"sensor."_s + room + u"_humidity_"_s + n;
            state = QString::number(35 + _random.bounded(30));
            a = measurement(u"humidity"_s, u"%"_s, label(u"Humidity"_s));
        } else if (pick < 38) {
            id = u"sensor."_s + room + u"_power_"_s + n;
            // A draw of 0..24999 divided by ten gives watts from 0.0 to 2499.9.
            state = QString::number(_random.bounded(25000) / 10.0, 'f', 1);
            a = measurement(u"power"_s, u"W"_s, label(u"Power"_s));
        } else if (pick < 50) {
            static const char16_t *const kinds[] = { u"motion", u"door", u"window", u"occupancy", u"moisture" };
            const QString kind = QString::fromUtf16(kinds[_random.bounded(int(std::size(kinds)))]);
            id = u"binary_sensor."_s + room + u'_' + kind + u'_' + n;
            // Only a draw of 0 out of 4 gives "on", so roughly a quarter of binary sensors are
            // active.
            state = _random.bounded(4) == 0 ? u"on"_s : u"off"_s;
            // The kind doubles as device class and, capitalised by roomName, as the label word,
            // e.g. "Kitchen Door 4".
            a = { { u"device_class"_s, kind }, { u"friendly_name"_s, label(roomName(kind)) } };
        } else if (pick < 64) {
            id = u"light."_s + room + u"_light_"_s + n;
            const bool on = _random.bounded(2) == 0;
            state = on ? u"on"_s : u"off"_s;
            a = light(on, label(u"Light"_s));
        } else if (pick < 72) {
            id = u"switch."_s + room + u"_plug_"_s + n;
            state = _random.bounded(2) == 0 ? u"on"_s : u"off"_s;
            a = { { u"device_class"_s, u"outlet"_s }, { u"friendly_name"_s, label(u"Plug"_s) } };
        } else if (pick < 76) {
            id = u"climate."_s + room + u"_thermostat_"_s + n;
            state = _random.bounded(3) == 0 ? u"off"_s : u"heat"_s;
            a = climate(state, label(u"Thermostat"_s));
        } else if (pick < 81) {
            id = u"cover."_s + room + u"_blinds_"_s + n;
            const int position = _random.bounded(101);
            // A position of 0 is the only value reported as "closed"; 1..100 count as "open".
            state = position > 0 ? u"open"_s : u"closed"_s;
            a = { { u"current_position"_s, position }, { u"device_class"_s, u"blind"_s },
                { u"friendly_name"_s, label(u"Blinds"_s) }, { u"supported_features"_s, 15 } };
        } else if (pick < 84) {
            id = u"media_player."_s + room + u"_speaker_"_s + n;
            state = _random.bounded(2) == 0 ? u"idle"_s : u"playing"_s;
            a = { { u"volume_level"_s, _random.bounded(100) / 100.0 }, { u"is_volume_muted"_s, false },
                { u"media_title"_s, QString(u"Track "_s + QString::number(_random.bounded(500))) },
                { u"media_artist"_s, QString(u"Artist "_s + QString::number(_random.bounded(80))) },
                { u"media_content_type"_s, u"music"_s }, { u"media_duration"_s, 120 + _random.bounded(240) },
                { u"device_class"_s, u"speaker"_s }, { u"friendly_name"_s, label(u"Speaker"_s) },
                { u"supported_features"_s, 152461 } };
        } else if (pick < 87) {
            id = u"fan."_s + room + u"_fan_"_s + n;
            const bool on = _random.bounded(2) == 0;
            state = on ? u"on"_s : u"off"_s;
            // When on, the percentage is 33, 66 or 99 from a draw of 0..2; when off, it is 0.
            a = { { u"percentage"_s, on ? 33 * (1 + _random.bounded(3)) : 0 },
                { u"percentage_step"_s, 33.333333333333336 },
                { u"preset_modes"_s, QJsonArray { u"auto"_s, u"sleep"_s } }, { u"preset_mode"_s, QJsonValue::Null },
                { u"oscillating"_s, false }, { u"friendly_name"_s, label(u"Fan"_s) }, { u"supported_features"_s, 11 } };
        } else if (pick < 89) {
            id = u"lock."_s + room + u"_lock_"_s + n;
            state = _random.bounded(3) == 0 ? u"unlocked"_s : u"locked"_s;
            a = { { u"friendly_name"_s, label(u"Lock"_s) }, { u"supported_features"_s, 0 } };
        } else if (pick < 95) {
            id = u"automation."_s + room + u"_routine_"_s + n;
            state = _random.bounded(5) == 0 ? u"off"_s : u"on"_s;
            // The constant plus the index keeps each automation's id distinct within one list.
            a = { { u"id"_s, QString::number(1714000000000LL + index) }, { u"last_triggered"_s, timestamp() },
                { u"mode"_s, u"single"_s }, { u"current"_s, 0 }, { u"friendly_name"_s, label(u"Routine"_s) } };
        } else if (pick < 97) {
            // Trackers take no room, so their id and name carry only the number. The room drawn
            // above is still consumed, which keeps the draw sequence aligned.
            id = u"device_tracker.phone_"_s + n;
            state = _random.bounded(2) == 0 ? u"home"_s : u"not_home"_s;
            a = { { u"source_type"_s, u"gps"_s }, { u"battery_level"_s, _random.bounded(101) },
                { u"latitude"_s, 52.3 + _random.bounded(1000) / 10000.0 },
                { u"longitude"_s, 4.85 + _random.bounded(1000) / 10000.0 },
                { u"gps_accuracy"_s, 5 + _random.bounded(40) }, { u"friendly_name"_s, QString(u"Phone "_s + n) } };
        } else {
            id = u"input_boolean."_s + room + u"_flag_"_s + n;
            state = _random.bounded(2) == 0 ? u"on"_s : u"off"_s;
            a = { { u"editable"_s, true }, { u"icon"_s, u"mdi:toggle-switch"_s },
                { u"friendly_name"_s, label(u"Flag"_s) } };
        }
        // A single draw serves both fields, so last_changed and last_updated are always equal.
        const QString changed = timestamp();
        return QJsonObject { { u"entity_id"_s, id }, { u"state"_s, state }, { u"attributes"_s, a },
            { u"last_changed"_s, changed }, { u"last_updated"_s, changed },
            { u"context"_s,
                QJsonObject {
                    { u"id"_s, ulid() }, { u"parent_id"_s, QJsonValue::Null }, { u"user_id"_s, QJsonValue::Null } } } };
    }

private:
    QJsonObject measurement(const QString &deviceClass, const QString &unit, const QString &name)
    {
        return { { u"state_class"_s, u"measurement"_s }, { u"unit_of_measurement"_s, unit },
            { u"device_class"_s, deviceClass }, { u"friendly_name"_s, name } };
    }

    QJsonObject light(bool on, const QString &name)
    {
        // These attributes are present whether the light is on or off. The colour, brightness and
        // effect fields below are added only when it is on, and each of those adds draws.
        QJsonObject a { { u"min_color_temp_kelvin"_s, 2000 }, { u"max_color_temp_kelvin"_s, 6535 },
            { u"effect_list"_s, QJsonArray { u"colorloop"_s, u"random"_s } },
            { u"supported_color_modes"_s, QJsonArray { u"color_temp"_s, u"hs"_s } }, { u"friendly_name"_s, name },
            { u"supported_features"_s, 44 } };
        if (on) {
            // 2200 plus 100 times 0..39 gives 2200 K to 6100 K in steps of 100.
            const int kelvin = 2200 + 100 * _random.bounded(40);
            a.insert(u"color_mode"_s, u"color_temp"_s);
            a.insert(u"brightness"_s, 1 + _random.bounded(255));
            a.insert(u"color_temp_kelvin"_s, kelvin);
            a.insert(u"hs_color"_s, QJsonArray { 27.0 + _random.bounded(10), 40.0 + _random.bounded(30) });
            a.insert(u"rgb_color"_s, QJsonArray { 255, 160 + _random.bounded(60), 90 + _random.bounded(80) });
            a.insert(u"xy_color"_s,
                QJsonArray { 0.45 + _random.bounded(100) / 1000.0, 0.38 + _random.bounded(30) / 1000.0 });
            a.insert(u"effect"_s, QJsonValue::Null);
        }
        return a;
    }

    QJsonObject climate(const QString &mode, const QString &name)
    {
        // The current temperature is 17.0..22.9 and the target is a whole 18..25. hvac_action is
        // "heating" only when the mode is not off and current is below target, e.g. 19.4 below 21.
        const double current = 17 + _random.bounded(60) / 10.0;
        const double target = 18 + _random.bounded(8);
        return { { u"hvac_modes"_s, QJsonArray { u"off"_s, u"heat"_s, u"auto"_s } }, { u"min_temp"_s, 7 },
            { u"max_temp"_s, 35 }, { u"target_temp_step"_s, 0.5 },
            { u"preset_modes"_s, QJsonArray { u"home"_s, u"away"_s, u"eco"_s } }, { u"current_temperature"_s, current },
            { u"temperature"_s, target },
            { u"hvac_action"_s, mode == u"off"_s ? u"off"_s : (current < target ? u"heating"_s : u"idle"_s) },
            { u"preset_mode"_s, u"home"_s }, { u"friendly_name"_s, name }, { u"supported_features"_s, 401 } };
    }

    QString timestamp()
    {
        // Within the ten hours before 2024-05-01T10:00:00Z.
        const qint64 base = 1714557600LL * 1000000;
        // Subtracts up to 35999 whole seconds and up to 999999 microseconds from the base. The
        // result always falls within ten hours before it, and formatting is left to
        // timestampFromMicros.
        return timestampFromMicros(base - qint64(_random.bounded(36000)) * 1000000 - _random.bounded(1000000));
    }

    QString ulid()
    {
        // Produces 26 characters: a fixed "01" prefix followed by 24 symbols drawn from this
        // 32-character alphabet.
        static const char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
        QString text(26, u'0');
        text[0] = u'0';
        text[1] = u'1';
        for (int i = 2; i < 26; ++i)
            text[i] = QLatin1Char(alphabet[_random.bounded(32)]);
        return text;
    }

    // The single source of every random value. Its draw order is what keeps the output
    // reproducible.
    QRandomGenerator _random;
};

} // namespace

// A count of zero or less gives an empty array. The generator lives only for this call, so
// separate calls with the same arguments repeat the same list.
QJsonArray generateStates(int count, quint32 variant)
{
    Generator generator(variant);
    QJsonArray states;
    for (int i = 0; i < count; ++i)
        states.append(generator.next(i));
    return states;
}

} // namespace simhome
