#pragma once

#include <QJsonArray>

namespace simhome {

// `count` realistic state objects of mixed domains (sensors, binary sensors,
// lights, switches, climate, covers, media players, fans, locks,
// automations, device trackers, input booleans), with attributes of the
// size real integrations report. The same count and variant always give
// the same entities, states and attributes.
QJsonArray generateStates(int count, quint32 variant = 1);

} // namespace simhome
