/*
 * Builds and fills the simulated home. The constructor wires services and group tracking to the
 * shared stores, and the two loaders fill states, registries, notifications and forecasts from the
 * default house or from generated states.
 */
#include "home.h"

#include "default_home.h"
#include "state_generator.h"

using namespace Qt::StringLiterals;

namespace simhome {

Home::Home()
    : services(states, notifications, registries)
    , groups(states)
{
}

QJsonObject Home::unitSystem() const
{
    if (usCustomary)
        return { { u"length"_s, u"mi"_s }, { u"accumulated_precipitation"_s, u"in"_s }, { u"mass"_s, u"lb"_s },
            { u"pressure"_s, u"psi"_s }, { u"temperature"_s, u"\u00b0F"_s }, { u"volume"_s, u"gal"_s },
            { u"wind_speed"_s, u"mph"_s } };
    return { { u"length"_s, u"km"_s }, { u"accumulated_precipitation"_s, u"mm"_s }, { u"mass"_s, u"g"_s },
        { u"pressure"_s, u"Pa"_s }, { u"temperature"_s, u"\u00b0C"_s }, { u"volume"_s, u"L"_s },
        { u"wind_speed"_s, u"m/s"_s } };
}

void Home::loadDefault()
{
    states.load(defaults::states());
    registries.setAreas(defaults::areas());
    registries.setDevices(defaults::devices());
    registries.setEntities(defaults::entityRegistry());
    notifications.load(defaults::notifications());
    forecasts = defaults::forecasts();
}

void Home::loadGenerated(int count, quint32 variant)
{
    QJsonArray all;
    const QStringList required = defaults::requiredEntityIds();
    // When count is smaller than the required list, no default entity is kept and all count states
    // are generated.
    if (count >= required.size()) {
        for (const QJsonValue &state : defaults::states())
            if (required.contains(state.toObject().value(u"entity_id"_s).toString()))
                all.append(state);
    }
    // Generation makes up the rest, subtracting only the required states actually found in the
    // default house.
    for (const QJsonValue &state : generateStates(count - int(all.size()), variant))
        all.append(state);
    states.load(all);
    registries.setAreas(defaults::areas());
    registries.setDevices(defaults::devices());
    registries.setEntities(defaults::entityRegistry());
    notifications.load(defaults::notifications());
    forecasts = defaults::forecasts();
}

} // namespace simhome
