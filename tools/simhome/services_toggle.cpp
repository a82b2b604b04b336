// On/off entities: switch, input_boolean, automation, script, fan; the
// stateless button and scene; and "homeassistant", which passes a call on to
// each entity's own domain.
#include "services.h"

#include <QJsonArray>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

// Writes the entity's current attributes back unchanged with state "on" or "off", so switching
// never adds or drops an attribute.
void setOnOff(ServiceCall &call, const EntityRecord &entity, bool on)
{
    call.write(entity.entityId, on ? u"on"_s : u"off"_s, entity.attributes);
}

// Registers turn_on, turn_off and toggle for a domain, none of them accepting extra fields. toggle
// turns the entity on from any state other than "on", so "off", "unavailable" and "unknown" all
// become "on".
void addOnOff(ServiceRegistry &registry, const QString &domain)
{
    registry.addEntityService(
        domain, u"turn_on"_s, {}, [](ServiceCall &call, const EntityRecord &e) { setOnOff(call, e, true); });
    registry.addEntityService(
        domain, u"turn_off"_s, {}, [](ServiceCall &call, const EntityRecord &e) { setOnOff(call, e, false); });
    registry.addEntityService(domain, u"toggle"_s, {},
        [](ServiceCall &call, const EntityRecord &e) { setOnOff(call, e, e.state != u"on"_s); });
}

// A script runs for a moment: "on" while running, then "off".
void runScript(ServiceCall &call, const EntityRecord &script)
{
    // Marks the script as running: last_triggered takes the current time and current becomes 1
    // before the "on" write.
    QJsonObject attributes = script.attributes;
    attributes.insert(u"last_triggered"_s, timestampNow());
    attributes.insert(u"current"_s, 1);
    call.write(script.entityId, u"on"_s, attributes);
    // The timer callback runs after this call has returned, so it captures the store pointer, the
    // id and the context by value instead of the call. With the store as the timer's context
    // object, the callback is dropped if the store goes away first.
    EntityStore *states = &call.states;
    const QString id = script.entityId;
    const Context context = call.context;
    // After 250 ms the script finishes: the callback re-reads the stored record and writes "off"
    // with current 0 under the original call's context. If the entity has been removed or is no
    // longer "on" (for example, stopped meanwhile), nothing is written.
    QTimer::singleShot(250, states, [states, id, context] {
        const EntityRecord *running = states->find(id);
        if (!running || running->state != u"on"_s)
            return;
        QJsonObject finished = running->attributes;
        finished.insert(u"current"_s, 0);
        states->write(id, u"off"_s, finished, context);
    });
}

// Stops the script at once: current drops to 0 and the state is "off". A pending finish timer from
// runScript then finds the script not "on" and does nothing.
void stopScript(ServiceCall &call, const EntityRecord &script)
{
    QJsonObject attributes = script.attributes;
    attributes.insert(u"current"_s, 0);
    call.write(script.entityId, u"off"_s, attributes);
}

void addScripts(ServiceRegistry &registry)
{
    // turn_on accepts a "variables" field, which runScript does not read.
    registry.addEntityService(u"script"_s, u"turn_on"_s, { u"variables"_s }, runScript);
    registry.addEntityService(u"script"_s, u"turn_off"_s, {}, stopScript);
    // toggle stops a running script and starts any other.
    registry.addEntityService(u"script"_s, u"toggle"_s, {}, [](ServiceCall &call, const EntityRecord &script) {
        if (script.state == u"on"_s)
            stopScript(call, script);
        else
            runScript(call, script);
    });
    // reload is accepted and changes nothing.
    registry.addEntityService(u"script"_s, u"reload"_s, {}, [](ServiceCall &, const EntityRecord &) {});
    // Every script is also a service of its own: script.<object id>.
    registry.addResolver(u"script"_s, [](const QString &service) -> std::optional<ServiceDefinition> {
        // The resolver receives the rest of the service name as the object id, so script.morning
        // runs the entity script.morning. extraAllowed lets any data through.
        ServiceDefinition definition;
        definition.extraAllowed = true;
        definition.once = [service](ServiceCall &call) {
            const EntityRecord *script = call.states.find(u"script."_s + service);
            // A name with no matching script entity fails as NotFound, just as an unknown service
            // would.
            if (!script)
                throw schema::Failure { schema::FailureKind::NotFound, u"Service not found."_s };
            // runScript writes through the call before it reads the entity id again. Working on a
            // copy keeps those reads independent of what the write does to the stored record.
            const EntityRecord copy = *script;
            runScript(call, copy);
        };
        return definition;
    });
}

void addAutomations(ServiceRegistry &registry)
{
    addOnOff(registry, u"automation"_s);
    // turn_off is registered a second time, now listing stop_actions as an accepted field. The
    // effect on state is still a plain "off" write.
    registry.addEntityService(u"automation"_s, u"turn_off"_s, { u"stop_actions"_s },
        [](ServiceCall &call, const EntityRecord &e) { setOnOff(call, e, false); });
    // trigger keeps the current state, even when the automation is off; only last_triggered moves
    // to now. skip_condition and variables are accepted but not read.
    registry.addEntityService(u"automation"_s, u"trigger"_s, { u"skip_condition"_s, u"variables"_s },
        [](ServiceCall &call, const EntityRecord &automation) {
            QJsonObject attributes = automation.attributes;
            attributes.insert(u"last_triggered"_s, timestampNow());
            call.write(automation.entityId, automation.state, attributes);
        });
}

// Fans report a percentage (0 when off) and optionally a preset mode.
void writeFan(ServiceCall &call, const EntityRecord &fan, int percentage, const QJsonValue &preset)
{
    // A percentage attribute is added only when the fan already has one or the new value is above
    // 0, so a fan without speed control keeps no percentage when it is turned off. preset_mode is
    // written only for fans that list preset_modes, and it becomes null when the preset is Null.
    QJsonObject attributes = fan.attributes;
    if (attributes.contains(u"percentage"_s) || percentage > 0)
        attributes.insert(u"percentage"_s, percentage);
    if (attributes.contains(u"preset_modes"_s))
        attributes.insert(u"preset_mode"_s, preset);
    // The last non-zero speed is remembered per entity so that a later plain turn_on can restore
    // it. For example, turning a fan off from 66 leaves 66 in memory.
    if (percentage > 0)
        call.memory(fan.entityId).insert(u"percentage"_s, percentage);
    // A preset alone turns the fan on, even at percentage 0.
    const bool on = percentage > 0 || preset.isString();
    call.write(fan.entityId, on ? u"on"_s : u"off"_s, attributes);
}

QString checkedPreset(const EntityRecord &fan, const QString &preset)
{
    // Throws through schema::refuse when the preset is not among the fan's preset_modes; the error
    // message lists the valid presets.
    const QStringList presets = attrs::texts(fan.attributes, u"preset_modes"_s);
    if (!presets.contains(preset))
        schema::refuse(
            u"Preset mode "_s + preset + u" is not valid, valid preset modes are: "_s + presets.join(u", "_s) + u"."_s);
    return preset;
}

void fanOn(ServiceCall &call, const EntityRecord &fan)
{
    // With a preset_mode, the current percentage is kept and the checked preset is set; any
    // percentage in the same call is ignored.
    if (const auto preset = schema::string(call.data, u"preset_mode"_s)) {
        writeFan(call, fan, fan.attributes.value(u"percentage"_s).toInt(), checkedPreset(fan, *preset));
        return;
    }
    // Without a preset, the speed is the given percentage (0 to 100), else the remembered one,
    // else 50. For example, turn_on with no data on a fan last run at 66 gives 66, and a fan never
    // run gives 50. A given 0 writes "off".
    const int remembered = call.memory(fan.entityId).value(u"percentage"_s).toInt(50);
    const int percentage = schema::integer(call.data, u"percentage"_s, 0, 100).value_or(remembered);
    writeFan(call, fan, percentage, QJsonValue::Null);
}

void fanStep(ServiceCall &call, const EntityRecord &fan, int direction)
{
    // The step is the call's percentage_step, else the fan's own attribute, else 33. An off fan
    // counts as 0, so increase_speed from off gives 33; decrease_speed from 20 by 33 clamps to 0
    // and turns the fan off.
    const int step = schema::integer(call.data, u"percentage_step"_s, 0, 100)
                         .value_or(fan.attributes.value(u"percentage_step"_s).toInt(33));
    const int now = fan.state == u"on"_s ? fan.attributes.value(u"percentage"_s).toInt() : 0;
    writeFan(call, fan, std::clamp(now + direction * step, 0, 100), QJsonValue::Null);
}

void addFans(ServiceRegistry &registry)
{
    const QString fan = u"fan"_s;
    registry.addEntityService(fan, u"turn_on"_s, { u"percentage"_s, u"preset_mode"_s }, fanOn);
    registry.addEntityService(fan, u"turn_off"_s, {},
        [](ServiceCall &call, const EntityRecord &e) { writeFan(call, e, 0, QJsonValue::Null); });
    registry.addEntityService(
        fan, u"toggle"_s, { u"percentage"_s, u"preset_mode"_s }, [](ServiceCall &call, const EntityRecord &e) {
            if (e.state == u"on"_s)
                writeFan(call, e, 0, QJsonValue::Null);
            else
                fanOn(call, e);
        });
    // Builds a validator that only requires the named key to be present. The handlers below rely
    // on that when they dereference the parsed value.
    const auto required
        = [](const QString &key) { return [key](const QJsonObject &data) { schema::require(data, key); }; };
    registry.addEntityService(
        fan, u"set_percentage"_s, { u"percentage"_s },
        [](ServiceCall &call, const EntityRecord &e) {
            // schema::integer enforces the range 0 to 100; 0 turns the fan off.
            writeFan(call, e, *schema::integer(call.data, u"percentage"_s, 0, 100), QJsonValue::Null);
        },
        required(u"percentage"_s));
    registry.addEntityService(
        fan, u"set_preset_mode"_s, { u"preset_mode"_s },
        [](ServiceCall &call, const EntityRecord &e) {
            writeFan(call, e, e.attributes.value(u"percentage"_s).toInt(),
                checkedPreset(e, *schema::string(call.data, u"preset_mode"_s)));
        },
        required(u"preset_mode"_s));
    registry.addEntityService(
        fan, u"oscillate"_s, { u"oscillating"_s },
        [](ServiceCall &call, const EntityRecord &e) {
            QJsonObject attributes = e.attributes;
            // oscillate and set_direction each change a single attribute and keep the state.
            attributes.insert(u"oscillating"_s, *schema::boolean(call.data, u"oscillating"_s));
            call.write(e.entityId, e.state, attributes);
        },
        required(u"oscillating"_s));
    registry.addEntityService(
        fan, u"set_direction"_s, { u"direction"_s },
        [](ServiceCall &call, const EntityRecord &e) {
            QJsonObject attributes = e.attributes;
            attributes.insert(
                u"direction"_s, *schema::oneOf(call.data, u"direction"_s, { u"forward"_s, u"reverse"_s }));
            call.write(e.entityId, e.state, attributes);
        },
        required(u"direction"_s));

    registry.addEntityService(fan, u"increase_speed"_s, { u"percentage_step"_s },
        [](ServiceCall &call, const EntityRecord &e) { fanStep(call, e, 1); });
    registry.addEntityService(fan, u"decrease_speed"_s, { u"percentage_step"_s },
        [](ServiceCall &call, const EntityRecord &e) { fanStep(call, e, -1); });
}

// Buttons and scenes have no on/off state: their state is the time they
// were last pressed or activated.
void stampNow(ServiceCall &call, const EntityRecord &entity)
{
    // The state becomes the current timestamp; the attributes are unchanged.
    call.write(entity.entityId, timestampNow(), entity.attributes);
}

// "homeassistant.turn_on" and friends: each entity gets its own domain's service.
void addHomeAssistant(ServiceRegistry &registry)
{
    // update_entity is registered so that its ids are checked, but it forwards nothing.
    for (const QString &service : { u"turn_on"_s, u"turn_off"_s, u"toggle"_s, u"update_entity"_s }) {
        ServiceDefinition definition;
        definition.extraAllowed = true;
        definition.once = [service](ServiceCall &call) {
            // Parsing entity_id validates it, and this happens before update_entity returns.
            const QStringList ids = schema::entityIds(call.data.value(u"entity_id"_s), u"entity_id"_s);
            if (service == u"update_entity"_s)
                return;
            // Ids are grouped by the text before the first dot. For example, light.a, switch.b and
            // light.c give light: [light.a, light.c] and switch: [switch.b]. QMap visits the
            // domains in sorted order.
            QMap<QString, QJsonArray> byDomain;
            for (const QString &id : ids)
                byDomain[id.section(u'.', 0, 0)].append(id);
            for (auto it = byDomain.cbegin(); it != byDomain.cend(); ++it) {
                // A domain without this service is skipped silently rather than failing the whole
                // call.
                if (!call.services.has(it.key(), service))
                    continue;
                // Each forward gets the full original data, with entity_id narrowed to that
                // domain's ids.
                QJsonObject data = call.data;
                data.insert(u"entity_id"_s, it.value());
                call.forward(it.key(), service, data);
            }
        };
        registry.add(u"homeassistant"_s, service, definition);
    }
}

} // namespace

// Registers every service in this file. button.press and scene.turn_on (which accepts transition
// without reading it) both only stamp the current time.
void addToggleServices(ServiceRegistry &registry)
{
    addOnOff(registry, u"switch"_s);
    addOnOff(registry, u"input_boolean"_s);
    addAutomations(registry);
    addScripts(registry);
    addFans(registry);
    registry.addEntityService(u"button"_s, u"press"_s, {}, stampNow);
    registry.addEntityService(u"scene"_s, u"turn_on"_s, { u"transition"_s }, stampNow);
    addHomeAssistant(registry);
}

} // namespace simhome
