#pragma once

#include "models/hass_entity.h"
#include "utils/ordered_json.h"

#include <QString>

namespace quillane {

// What a service call is expected to do to its entity, shown at once while
// the call is on its way.
namespace optimistic {

// The state the table gives for a service on an entity in currentState
// (unknown services keep it).
QString stateAfter(const QString &service, const QString &currentState);

// The entity as the call is expected to leave it: the new state, and the
// brightness, temperature, volume and colour the call sets.
EntityPtr entityAfter(const HassEntity &current, const QString &service, const json::OrderedObject &serviceData);

} // namespace optimistic
} // namespace quillane
