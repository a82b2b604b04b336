/*
 * Works out the entity a service call is expected to produce, so it can be shown before the server
 * answers. stateAfter takes the new state from two toggling services or a fixed table, and
 * entityAfter copies chosen keys of the call's data onto a copy of the entity that has that state.
 */
#include "optimistic_update.h"

#include <QHash>

namespace quillane::optimistic {

QString stateAfter(const QString &service, const QString &currentState)
{
    // Services that set one state whatever the current one is; a service neither listed here nor a
    // toggle keeps currentState, so "set_value" on "on" stays "on".
    static const QHash<QString, QString> fixed {
        { QStringLiteral("turn_on"), QStringLiteral("on") },
        { QStringLiteral("turn_off"), QStringLiteral("off") },
        { QStringLiteral("lock"), QStringLiteral("locked") },
        { QStringLiteral("unlock"), QStringLiteral("unlocked") },
        { QStringLiteral("media_play"), QStringLiteral("playing") },
        { QStringLiteral("media_pause"), QStringLiteral("paused") },
        { QStringLiteral("start"), QStringLiteral("cleaning") },
        { QStringLiteral("pause"), QStringLiteral("paused") },
        { QStringLiteral("stop"), QStringLiteral("idle") },
        { QStringLiteral("return_to_base"), QStringLiteral("returning") },
        { QStringLiteral("alarm_arm_home"), QStringLiteral("armed_home") },
        { QStringLiteral("alarm_arm_away"), QStringLiteral("armed_away") },
        { QStringLiteral("alarm_disarm"), QStringLiteral("disarmed") },
    };
    // The flip turns only "on" into "off": any other state, such as "unavailable", becomes "on".
    if (service == QLatin1String("toggle"))
        return currentState == QLatin1String("on") ? QStringLiteral("off") : QStringLiteral("on");
    if (service == QLatin1String("media_play_pause"))
        return currentState == QLatin1String("playing") ? QStringLiteral("paused") : QStringLiteral("playing");
    return fixed.value(service, currentState);
}

EntityPtr entityAfter(const HassEntity &current, const QString &service, const json::OrderedObject &serviceData)
{
    QJsonObject attributes = current.attributes();
    // Only these keys are carried over from the service data, so a key such as "transition" leaves
    // the attributes as they are; a present key overwrites the entity's value and an absent one
    // keeps it.
    for (const QString &key :
        { QStringLiteral("brightness"), QStringLiteral("temperature"), QStringLiteral("volume_level"),
            QStringLiteral("hs_color"), QStringLiteral("color_temp_kelvin"), QStringLiteral("color_temp") }) {
        if (serviceData.contains(key))
            attributes.insert(key, serviceData.value(key).toQJsonValue());
    }
    return current.copyWith(attributes, stateAfter(service, current.state()));
}

} // namespace quillane::optimistic
