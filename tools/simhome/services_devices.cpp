// Climate, covers, locks and alarm panels, and the "quillane" integration's
// alarm confirmation services.
#include "services.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

QString hvacAction(const QString &mode, const QJsonObject &attributes)
{
    const double current = attributes.value(u"current_temperature"_s).toDouble();
    const double target = attributes.value(u"temperature"_s).toDouble(current);
    if (mode == u"off"_s)
        return u"off"_s;
    if (mode == u"heat"_s)
        return current < target ? u"heating"_s : u"idle"_s;
    if (mode == u"cool"_s)
        return current > target ? u"cooling"_s : u"idle"_s;
    if (mode == u"fan_only"_s)
        return u"fan"_s;
    if (mode == u"dry"_s)
        return u"drying"_s;
    return u"idle"_s;
}

void writeClimate(ServiceCall &call, const EntityRecord &climate, const QString &mode, QJsonObject attributes)
{
    // Recomputes hvac_action only when the entity already reports one, so entities without that
    // attribute never gain it. The mode passed in becomes the written state.
    if (attributes.contains(u"hvac_action"_s))
        attributes.insert(u"hvac_action"_s, hvacAction(mode, attributes));
    call.write(climate.entityId, mode, attributes);
}

QString checkedHvacMode(const EntityRecord &climate, const QString &mode)
{
    // The entity's own hvac_modes list is the authority here: a name that passes the general
    // hvacModes() check is still refused when this entity does not list it. The message joins the
    // entity's modes with ", ".
    const QStringList modes = attrs::texts(climate.attributes, u"hvac_modes"_s);
    if (!modes.contains(mode))
        schema::refuse(u"HVAC mode "_s + mode + u" is not valid. Valid HVAC modes are: "_s + modes.join(u", "_s));
    return mode;
}

const QStringList &hvacModes()
{
    // General HVAC mode names that the schema checks accept before any entity is looked at; the
    // per-entity list is checked afterwards by checkedHvacMode. Being static, the list is built
    // once and the returned reference stays valid.
    static const QStringList modes { u"off"_s, u"heat"_s, u"cool"_s, u"heat_cool"_s, u"auto"_s, u"dry"_s,
        u"fan_only"_s };
    return modes;
}

void setTemperature(ServiceCall &call, const EntityRecord &climate)
{
    QJsonObject attributes = climate.attributes;
    // Bounds come from the entity's min_temp and max_temp, or 7 and 35 when absent. For example,
    // temperature 40 on an entity with neither attribute is refused with "Accepted range is 7 to
    // 35."
    const double min = attributes.value(u"min_temp"_s).toDouble(7);
    const double max = attributes.value(u"max_temp"_s).toDouble(35);
    for (const QString &key : { u"temperature"_s, u"target_temp_high"_s, u"target_temp_low"_s }) {
        // The very wide bounds only make schema::number check the type, so the entity's own range
        // check below produces the refusal message. A key missing from the call is skipped and its
        // attribute keeps its old value.
        const auto value = schema::number(call.data, key, -1e9, 1e9);
        if (!value)
            continue;
        if (*value < min || *value > max)
            schema::refuse(u"Provided temperature "_s + pythonFloat(*value) + u" is not valid. Accepted range is "_s
                + QString::number(min) + u" to "_s + QString::number(max) + u"."_s);
        attributes.insert(key, *value);
    }
    // Without hvac_mode the current state stays the mode, and writeClimate still recomputes
    // hvac_action against the new target.
    QString mode = climate.state;
    if (const auto asked = schema::oneOf(call.data, u"hvac_mode"_s, hvacModes()))
        mode = checkedHvacMode(climate, *asked);
    writeClimate(call, climate, mode, attributes);
}

void addClimate(ServiceRegistry &registry)
{
    const QString climate = u"climate"_s;
    registry.addEntityService(climate, u"set_temperature"_s,
        { u"temperature"_s, u"target_temp_high"_s, u"target_temp_low"_s, u"hvac_mode"_s }, setTemperature,
        [](const QJsonObject &data) {
            // The validator refuses a call that names none of the three temperature keys, so a
            // call with only hvac_mode fails even though set_temperature accepts that field.
            if (!data.contains(u"temperature"_s) && !data.contains(u"target_temp_high"_s)
                && !data.contains(u"target_temp_low"_s))
                throw schema::Failure { schema::FailureKind::InvalidFormat,
                    u"must contain at least one of temperature, target_temp_high, "
                    "target_temp_low."_s };
        });
    registry.addEntityService(
        climate, u"set_hvac_mode"_s, { u"hvac_mode"_s },
        [](ServiceCall &call, const EntityRecord &e) {
            // The dereference depends on the validator registered with this service, which
            // requires hvac_mode and checks it against the general mode list. The entity-specific
            // check happens here.
            writeClimate(call, e, checkedHvacMode(e, *schema::string(call.data, u"hvac_mode"_s)), e.attributes);
        },
        [](const QJsonObject &data) {
            schema::require(data, u"hvac_mode"_s);
            schema::oneOf(data, u"hvac_mode"_s, hvacModes());
        });
    // One service is registered for each of fan, preset and swing mode. Each service checks the
    // value against the entity's matching list attribute and keeps the current state. The
    // init-captures copy each binding's string into the lambda, because the initializer list the
    // loop walks over does not outlive the loop.
    for (const auto &[service, key, listKey, label] :
        { std::tuple { u"set_fan_mode"_s, u"fan_mode"_s, u"fan_modes"_s, u"Fan mode"_s },
            std::tuple { u"set_preset_mode"_s, u"preset_mode"_s, u"preset_modes"_s, u"Preset mode"_s },
            std::tuple { u"set_swing_mode"_s, u"swing_mode"_s, u"swing_modes"_s, u"Swing mode"_s } }) {
        registry.addEntityService(
            climate, service, { key },
            [key = key, listKey = listKey, label = label](ServiceCall &call, const EntityRecord &e) {
                const QString value = *schema::string(call.data, key);
                const QStringList allowed = attrs::texts(e.attributes, listKey);
                if (!allowed.contains(value))
                    schema::refuse(label + u" "_s + value + u" is not valid. Valid "_s + label.toLower() + u"s are: "_s
                        + allowed.join(u", "_s) + u"."_s);
                QJsonObject attributes = e.attributes;
                attributes.insert(key, value);
                writeClimate(call, e, e.state, attributes);
            },
            [key = key](const QJsonObject &data) { schema::require(data, key); });
    }
    registry.addEntityService(
        climate, u"set_humidity"_s, { u"humidity"_s },
        [](ServiceCall &call, const EntityRecord &e) {
            QJsonObject attributes = e.attributes;
            // The validator only requires humidity to be present; the 0 to 100 integer range is
            // enforced here.
            attributes.insert(u"humidity"_s, *schema::integer(call.data, u"humidity"_s, 0, 100));
            writeClimate(call, e, e.state, attributes);
        },
        [](const QJsonObject &data) { schema::require(data, u"humidity"_s); });
    registry.addEntityService(climate, u"turn_on"_s, {}, [](ServiceCall &call, const EntityRecord &e) {
        // turn_on changes nothing unless the climate is off, so an entity that is already running
        // keeps its mode.
        if (e.state != u"off"_s)
            return;
        // The mode saved by turn_off is tried first. If there is none, the first hvac_modes entry
        // other than "off" is used. If the list has no such entry, "auto" is written.
        const QString remembered = call.memory(e.entityId).value(u"hvac_mode"_s).toString();
        QString mode = remembered;
        if (mode.isEmpty())
            for (const QString &candidate : attrs::texts(e.attributes, u"hvac_modes"_s))
                if (candidate != u"off"_s && mode.isEmpty())
                    mode = candidate;
        writeClimate(call, e, mode.isEmpty() ? u"auto"_s : mode, e.attributes);
    });
    registry.addEntityService(climate, u"turn_off"_s, {}, [](ServiceCall &call, const EntityRecord &e) {
        // Only a running mode is saved, so turning off an entity that is already off keeps the
        // mode saved earlier.
        if (e.state != u"off"_s)
            call.memory(e.entityId).insert(u"hvac_mode"_s, e.state);
        writeClimate(call, e, u"off"_s, e.attributes);
    });
}

void writeCover(ServiceCall &call, const EntityRecord &cover, int position)
{
    // Every position above 0 writes "open" and only 0 writes "closed"; for example, position 30
    // gives "open". current_position is updated only if the entity already has it.
    QJsonObject attributes = cover.attributes;
    if (attributes.contains(u"current_position"_s))
        attributes.insert(u"current_position"_s, position);
    call.write(cover.entityId, position > 0 ? u"open"_s : u"closed"_s, attributes);
}

void addCovers(ServiceRegistry &registry)
{
    const QString cover = u"cover"_s;
    registry.addEntityService(
        cover, u"open_cover"_s, {}, [](ServiceCall &c, const EntityRecord &e) { writeCover(c, e, 100); });
    registry.addEntityService(
        cover, u"close_cover"_s, {}, [](ServiceCall &c, const EntityRecord &e) { writeCover(c, e, 0); });
    registry.addEntityService(cover, u"toggle"_s, {},
        [](ServiceCall &c, const EntityRecord &e) { writeCover(c, e, e.state == u"closed"_s ? 100 : 0); });
    // A cover that is not moving stays as it is.
    registry.addEntityService(cover, u"stop_cover"_s, {}, [](ServiceCall &c, const EntityRecord &e) {
        // A moving cover settles at its current_position, or 50 if that is missing, and becomes
        // open or closed according to that number.
        if (e.state == u"opening"_s || e.state == u"closing"_s)
            writeCover(c, e, e.attributes.value(u"current_position"_s).toInt(50));
    });
    registry.addEntityService(
        cover, u"set_cover_position"_s, { u"position"_s },
        [](ServiceCall &c, const EntityRecord &e) {
            // The validator has already required position and range-checked it, so this
            // dereference sees an integer from 0 to 100. A value of 0 closes the cover.
            writeCover(c, e, *schema::integer(c.data, u"position"_s, 0, 100));
        },
        [](const QJsonObject &data) {
            schema::require(data, u"position"_s);
            schema::integer(data, u"position"_s, 0, 100);
        });
    registry.addEntityService(
        cover, u"set_cover_tilt_position"_s, { u"tilt_position"_s },
        [](ServiceCall &c, const EntityRecord &e) {
            QJsonObject attributes = e.attributes;
            // Tilt never changes the state. current_tilt_position is added even when the entity
            // lacked it, and the 0 to 100 range is checked here rather than in the validator.
            attributes.insert(u"current_tilt_position"_s, *schema::integer(c.data, u"tilt_position"_s, 0, 100));
            c.write(e.entityId, e.state, attributes);
        },
        [](const QJsonObject &data) { schema::require(data, u"tilt_position"_s); });
}

void addStateService(ServiceRegistry &registry, const QString &domain, const QString &service, const QString &state)
{
    // Writes a fixed state and keeps the attributes unchanged. "code" is accepted as a field but
    // is never read or compared.
    registry.addEntityService(domain, service, { u"code"_s },
        [state](ServiceCall &c, const EntityRecord &e) { c.write(e.entityId, state, e.attributes); });
}

// The "quillane" integration confirms or cancels a pending alarm: the panel
// and the alarm status sensor follow.
void addAlarmConfirmation(ServiceRegistry &registry)
{
    // Each registration allows extra fields and uses a once handler that gets the whole call
    // rather than one target entity.
    const auto add = [&registry](const QString &service, const QString &panelState, const QString &statusState) {
        ServiceDefinition definition;
        definition.extraAllowed = true;
        definition.once = [panelState, statusState](ServiceCall &call) {
            for (const auto &[id, state] : { std::pair { u"alarm_control_panel.quillane"_s, panelState },
                     std::pair { u"sensor.alarm_status_sensor"_s, statusState } }) {
                // Each of the two fixed entities is written only if it exists in the state store,
                // with its attributes unchanged; a missing entity is skipped without error.
                if (const EntityRecord *entity = call.states.find(id)) {
                    const QJsonObject attributes = entity->attributes;
                    call.write(id, state, attributes);
                }
            }
        };
        registry.add(u"quillane"_s, service, definition);
    };
    // Confirming sets the panel to triggered and the status sensor to confirmed.
    add(u"confirmpendingalarmservice"_s, u"triggered"_s, u"confirmed"_s);
    // Cancelling sets the panel to disarmed and the status sensor to cancelled.
    add(u"cancelalarmservice"_s, u"disarmed"_s, u"cancelled"_s);
}

} // namespace

void addClimateAndCoverServices(ServiceRegistry &registry)
{
    addClimate(registry);
    addCovers(registry);
    addStateService(registry, u"lock"_s, u"lock"_s, u"locked"_s);
    addStateService(registry, u"lock"_s, u"unlock"_s, u"unlocked"_s);
    // The lock "open" service writes the state "open", not "unlocked".
    addStateService(registry, u"lock"_s, u"open"_s, u"open"_s);
    const QString alarm = u"alarm_control_panel"_s;
    addStateService(registry, alarm, u"alarm_arm_home"_s, u"armed_home"_s);
    addStateService(registry, alarm, u"alarm_arm_away"_s, u"armed_away"_s);
    addStateService(registry, alarm, u"alarm_arm_night"_s, u"armed_night"_s);
    addStateService(registry, alarm, u"alarm_arm_vacation"_s, u"armed_vacation"_s);
    addStateService(registry, alarm, u"alarm_arm_custom_bypass"_s, u"armed_custom_bypass"_s);
    addStateService(registry, alarm, u"alarm_disarm"_s, u"disarmed"_s);
    addStateService(registry, alarm, u"alarm_trigger"_s, u"triggered"_s);
    addAlarmConfirmation(registry);
}

} // namespace simhome
