// Lights: turn_on (brightness, colour temperature, colour), turn_off and
// toggle; a light whose attributes list member entities is a light group and
// passes calls on to its members.
#include "light_color.h"
#include "services.h"

#include <QJsonArray>

#include <climits>
#include <cmath>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

const QStringList &colourKeys()
{
    // These keys are stripped when a light turns off and saved to memory before that; brightness
    // and effect count as colour keys here.
    static const QStringList keys { u"brightness"_s, u"color_mode"_s, u"color_temp"_s, u"color_temp_kelvin"_s,
        u"hs_color"_s, u"rgb_color"_s, u"xy_color"_s, u"rgbw_color"_s, u"rgbww_color"_s, u"effect"_s };
    return keys;
}

// A light as servers before 2022.11 describe it: its colour temperature in
// mireds only. Every other light speaks kelvin alone, as Home Assistant does
// since 2026.3, which refuses the mireds argument "color_temp".
bool speaksMireds(const EntityRecord &light)
{
    return light.attributes.contains(u"min_mireds"_s) && !light.attributes.contains(u"min_color_temp_kelvin"_s);
}

bool isGroup(const EntityRecord &light)
{
    // A light counts as a group exactly when its entity_id attribute is a JSON array of members.
    return light.attributes.value(u"entity_id"_s).isArray();
}

QJsonObject withoutColour(QJsonObject attributes)
{
    for (const QString &key : colourKeys())
        attributes.remove(key);
    return attributes;
}

void passToMembers(ServiceCall &call, const EntityRecord &group)
{
    // The call's targeting keys are removed and replaced by the group's member list, so the same
    // service reaches each member light. The group itself is not written here.
    QJsonObject data = call.data;
    for (const QString &key : schema::targetKeys())
        data.remove(key);
    data.insert(u"entity_id"_s, group.attributes.value(u"entity_id"_s));
    call.forward(u"light"_s, call.service, data);
}

void remember(ServiceCall &call, const EntityRecord &light)
{
    // Only a light that is on has its colour settings saved, so turning off a light that is
    // already off keeps the earlier memory.
    if (light.state != u"on"_s)
        return;
    QJsonObject &memory = call.memory(light.entityId);
    for (const QString &key : colourKeys())
        if (light.attributes.contains(key))
            memory.insert(key, light.attributes.value(key));
}

void turnOff(ServiceCall &call, const EntityRecord &light)
{
    if (isGroup(light)) {
        passToMembers(call, light);
        return;
    }
    remember(call, light);
    call.write(light.entityId, u"off"_s, withoutColour(light.attributes));
}

QString defaultMode(const QStringList &modes)
{
    // The first supported mode in this order wins. For example, supported modes [hs, color_temp]
    // give color_temp. "onoff" means the light cannot be dimmed.
    for (const QString &mode : { u"color_temp"_s, u"hs"_s, u"xy"_s, u"rgb"_s, u"brightness"_s })
        if (modes.contains(mode))
            return mode;
    return u"onoff"_s;
}

void turnOn(ServiceCall &call, const EntityRecord &light)
{
    if (isGroup(light)) {
        passToMembers(call, light);
        return;
    }
    const QJsonObject &data = call.data;
    const bool mireds = speaksMireds(light);
    // A kelvin-only light refuses color_temp with the same wording as a schema check for an
    // unknown key.
    if (!mireds && data.contains(u"color_temp"_s))
        throw schema::Failure { schema::FailureKind::InvalidFormat, u"extra keys not allowed @ data['color_temp']"_s };
    const bool wasOn = light.state == u"on"_s;
    // Starting values come from the live attributes when the light is on, or from the memory saved
    // at its last turn-off when it is off.
    const QJsonObject previous = wasOn ? light.attributes : call.memory(light.entityId);
    const QStringList modes = attrs::texts(light.attributes, u"supported_color_modes"_s);
    const bool dimmable = defaultMode(modes) != u"onoff"_s;
    const bool colourTemp = modes.contains(u"color_temp"_s);
    const bool colour = modes.contains(u"hs"_s) || modes.contains(u"xy"_s) || modes.contains(u"rgb"_s);

    // Brightness starts at the previous value or 255. An absolute brightness is applied first,
    // then brightness_pct overrides it, then each step is added to the result.
    int brightness = previous.value(u"brightness"_s).toInt(255);
    bool brightnessGiven = false;
    if (const auto value = schema::clampedInteger(data, u"brightness"_s, 0, 255)) {
        brightness = *value;
        brightnessGiven = true;
    }
    if (const auto percent = schema::number(data, u"brightness_pct"_s, 0, 100)) {
        brightness = int(std::lround(255 * *percent / 100));
        brightnessGiven = true;
    }
    if (const auto step = schema::integer(data, u"brightness_step"_s, -255, 255)) {
        brightness = std::clamp(brightness + *step, 0, 255);
        brightnessGiven = true;
    }
    if (const auto step = schema::number(data, u"brightness_step_pct"_s, -100, 100)) {
        // For example, brightness 200 with brightness_step_pct 10 adds lround(25.5) = 26, giving
        // 226. The sum is clamped to 0 to 255.
        brightness = std::clamp(brightness + int(std::lround(255 * *step / 100)), 0, 255);
        brightnessGiven = true;
    }
    // transition and flash are only validated; their values do not change the written state.
    schema::number(data, u"transition"_s, 0, 6553);
    schema::oneOf(data, u"flash"_s, { u"short"_s, u"long"_s });
    // The light turns off only for a brightness the call asked for. A previous brightness of 0
    // with no brightness field does not trigger this.
    if (brightnessGiven && brightness == 0) { // Home Assistant turns a light off at brightness 0
        turnOff(call, light);
        return;
    }

    QString mode = previous.value(u"color_mode"_s).toString(defaultMode(modes));
    // The same conversion works in both directions between mireds and kelvin, and max(value, 1)
    // guards against division by zero. For example, max_mireds 500 gives a minimum of 2000 K, and
    // min_mireds 153 gives a maximum of 6536 K.
    const auto mired = [](int value) { return int(std::lround(1000000.0 / std::max(value, 1))); };
    const int minKelvin = mireds ? mired(light.attributes.value(u"max_mireds"_s).toInt(500))
                                 : light.attributes.value(u"min_color_temp_kelvin"_s).toInt(2000);
    const int maxKelvin = mireds ? mired(light.attributes.value(u"min_mireds"_s).toInt(153))
                                 : light.attributes.value(u"max_color_temp_kelvin"_s).toInt(6500);
    // A light with no remembered temperature starts at 2700 K, or at 370 mireds, which converts to
    // 2703 K.
    int kelvin = mireds ? mired(previous.value(u"color_temp"_s).toInt(370))
                        : previous.value(u"color_temp_kelvin"_s).toInt(2700);
    const QJsonArray previousHs = previous.value(u"hs_color"_s).toArray();
    // Hue and saturation fall back to 30 and 70 when no previous hs_color exists.
    color::Hs hs { previousHs.at(0).toDouble(30), previousHs.at(1).toDouble(70) };

    if (const auto mireds = schema::integer(data, u"color_temp"_s, 1, INT_MAX)) {
        // For example, color_temp 250 mireds becomes 4000 K.
        kelvin = int(std::lround(1000000.0 / *mireds));
        mode = u"color_temp"_s;
    }
    // When both keys are given, "kelvin" is read last and wins.
    for (const QString &key : { u"color_temp_kelvin"_s, u"kelvin"_s }) {
        if (const auto value = schema::integer(data, key, 0, INT_MAX)) {
            kelvin = *value;
            mode = u"color_temp"_s;
        }
    }
    if (const auto values = schema::numbers(data, u"hs_color"_s, { { 0, 360 }, { 0, 100 } })) {
        hs = { values->at(0), values->at(1) };
        mode = u"hs"_s;
    }
    // rgb_color is read after hs_color, so it overrides hs when both are given. Both are held
    // internally as hs.
    if (const auto values = schema::numbers(data, u"rgb_color"_s, { { 0, 255 }, { 0, 255 }, { 0, 255 } })) {
        hs = color::toHs({ int(values->at(0)), int(values->at(1)), int(values->at(2)) });
        mode = u"hs"_s;
    }
    std::optional<color::Xy> xyGiven;
    // xy_color leaves hs as it was and only marks colour mode. The given pair is later echoed
    // verbatim as xy_color.
    if (const auto values = schema::numbers(data, u"xy_color"_s, { { 0, 1 }, { 0, 1 } })) {
        xyGiven = color::Xy { values->at(0), values->at(1) };
        mode = u"hs"_s;
    }
    // The clamp comes after all inputs are read, so any requested temperature is pulled into the
    // light's range.
    kelvin = std::clamp(kelvin, minKelvin, maxKelvin);
    // A colour temperature asked of a colour light without white channels
    // becomes the matching colour.
    if (mode == u"color_temp"_s && !colourTemp) {
        // A light without colour channels falls back to its default mode, for example brightness.
        if (colour)
            hs = color::toHs(color::fromKelvin(kelvin));
        mode = colour ? u"hs"_s : defaultMode(modes);
    }
    if (mode == u"hs"_s && !colour)
        mode = defaultMode(modes);
    // Internally hs stands for any colour input. A light without hs support reports xy if it has
    // it, otherwise rgb.
    if (mode == u"hs"_s && !modes.contains(u"hs"_s))
        mode = modes.contains(u"xy"_s) ? u"xy"_s : u"rgb"_s;

    // All colour keys are stripped first, so only the keys that suit the chosen mode are written
    // back.
    QJsonObject attributes = withoutColour(light.attributes);
    attributes.insert(u"color_mode"_s, mode);
    if (dimmable)
        attributes.insert(u"brightness"_s, brightness);
    // In colour-temperature mode the kelvin value produces hs, rgb and xy as well. The temperature
    // itself is stored in the unit the light speaks.
    if (mode == u"color_temp"_s) {
        const color::Rgb rgb = color::fromKelvin(kelvin);
        if (mireds)
            attributes.insert(u"color_temp"_s, mired(kelvin));
        else
            attributes.insert(u"color_temp_kelvin"_s, kelvin);
        attributes.insert(u"hs_color"_s, color::json(color::toHs(rgb)));
        attributes.insert(u"rgb_color"_s, color::json(rgb));
        attributes.insert(u"xy_color"_s, color::json(color::toXy(rgb)));
    } else if (mode == u"hs"_s || mode == u"xy"_s || mode == u"rgb"_s) {
        const color::Rgb rgb = color::fromHs(hs);
        // In colour modes the temperature key is present but null.
        attributes.insert(mireds ? u"color_temp"_s : u"color_temp_kelvin"_s, QJsonValue::Null);
        attributes.insert(u"hs_color"_s, color::json(hs));
        attributes.insert(u"rgb_color"_s, color::json(rgb));
        attributes.insert(u"xy_color"_s, xyGiven ? color::json(*xyGiven) : color::json(color::toXy(rgb)));
    }
    if (light.attributes.contains(u"effect_list"_s)) {
        QJsonValue effect = previous.value(u"effect"_s);
        // An effect that is not in effect_list is ignored and the previous effect is kept. When
        // there was no previous effect, effect is written as null.
        if (const auto asked = schema::string(data, u"effect"_s);
            asked && attrs::texts(light.attributes, u"effect_list"_s).contains(*asked))
            effect = *asked;
        attributes.insert(u"effect"_s, effect.isUndefined() ? QJsonValue(QJsonValue::Null) : effect);
    }
    call.write(light.entityId, u"on"_s, attributes);
}

} // namespace

void addLightServices(ServiceRegistry &registry)
{
    // Fields that turn_on accepts. Some of them, such as color_name, white, profile and the
    // rgbw/rgbww colours, pass validation but are not read by turnOn.
    const QStringList onFields { u"transition"_s, u"brightness"_s, u"brightness_pct"_s, u"brightness_step"_s,
        u"brightness_step_pct"_s, u"color_name"_s, u"color_temp"_s, u"color_temp_kelvin"_s, u"kelvin"_s, u"hs_color"_s,
        u"rgb_color"_s, u"rgbw_color"_s, u"rgbww_color"_s, u"xy_color"_s, u"white"_s, u"profile"_s, u"flash"_s,
        u"effect"_s };
    registry.addEntityService(u"light"_s, u"turn_on"_s, onFields, turnOn);
    registry.addEntityService(u"light"_s, u"turn_off"_s, { u"transition"_s, u"flash"_s }, turnOff);
    registry.addEntityService(u"light"_s, u"toggle"_s, onFields, [](ServiceCall &call, const EntityRecord &light) {
        // A group forwards "toggle" itself, so each member decides on its own whether to switch on
        // or off.
        if (isGroup(light))
            passToMembers(call, light);
        else if (light.state == u"on"_s)
            turnOff(call, light);
        else
            turnOn(call, light);
    });
}

} // namespace simhome
