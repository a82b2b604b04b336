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

void Home::loadDefault()
{
    states.load(defaults::states());
    registries.setAreas(defaults::areas());
    registries.setDevices(defaults::devices());
    registries.setEntities(defaults::entityRegistry());
    notifications.load(defaults::notifications());
}

void Home::loadGenerated(int count, quint32 variant)
{
    QJsonArray all;
    const QStringList required = defaults::requiredEntityIds();
    if (count >= required.size()) {
        for (const QJsonValue &state : defaults::states())
            if (required.contains(state.toObject().value(u"entity_id"_s).toString()))
                all.append(state);
    }
    for (const QJsonValue &state : generateStates(count - int(all.size()), variant))
        all.append(state);
    states.load(all);
    registries.setAreas(defaults::areas());
    registries.setDevices(defaults::devices());
    registries.setEntities(defaults::entityRegistry());
    notifications.load(defaults::notifications());
}

} // namespace simhome
