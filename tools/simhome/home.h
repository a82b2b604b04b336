#pragma once

#include "entity_store.h"
#include "groups.h"
#include "notifications.h"
#include "registries.h"
#include "services.h"

namespace simhome {

// Everything the home is: its states, registries, notifications, services
// and the group bookkeeping that ties them together.
struct Home {
    Home();
    Home(const Home &) = delete;
    Home &operator=(const Home &) = delete;

    // The default house.
    void loadDefault();
    // `count` entities in all: the required entities of the default house
    // first (when `count` leaves room for them), then generated ones.
    void loadGenerated(int count, quint32 variant = 1);

    EntityStore states;
    Registries registries;
    Notifications notifications;
    ServiceRegistry services;
    GroupTracker groups;
    // The daily forecast of each weather entity, by entity id: served by
    // weather.get_forecasts, never as an attribute (as since Home Assistant 2024.3).
    QJsonObject forecasts;
    // The unit system get_config and /api/config report: metric (°C, the
    // default house's own units) or US customary (°F).
    bool usCustomary = false;
    QJsonObject unitSystem() const;
};

} // namespace simhome
