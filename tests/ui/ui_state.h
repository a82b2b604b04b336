#pragma once

// An application state for widget tests: real stores on a temporary folder and
// in memory, a Firebase client that is never started, nothing started at
// creation; tests fill it with the state's testing setters and applyStateUpdate.

#include "plugins/firebase_auth_plugin.h"
#include "providers/app_state.h"
#include "services/home_assistant_service.h"
#include "services/preferences_store.h"
#include "services/quillane_api_service.h"
#include "services/settings_service.h"
#include "support/memory_credential_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

struct UiState {
    QTemporaryDir folder;
    quillane::PreferencesStore preferences { folder.filePath(QStringLiteral("preferences.json")) };
    MemoryCredentialStore credentials;
    std::unique_ptr<quillane::AppState> state;

    UiState()
    {
        quillane::AppState::Dependencies deps;
        deps.auth = std::make_shared<quillane::FirebaseAuthPlugin>(std::make_shared<MemoryCredentialStore>());
        deps.preferences = &preferences;
        deps.credentials = &credentials;
        deps.startUp = false;
        state = std::make_unique<quillane::AppState>(std::move(deps));
    }

    quillane::AppState &operator*() { return *state; }
    quillane::AppState *operator->() { return state.get(); }
};

// An entity from its id, state, friendly name and JSON attributes.
inline quillane::EntityPtr makeEntity(const QString &id, const QString &state, const QString &name = {},
    const char *attributesJson = "{}", const QString &lastUpdated = {})
{
    QJsonObject attributes = QJsonDocument::fromJson(QByteArray(attributesJson)).object();
    if (!name.isEmpty())
        attributes.insert(QStringLiteral("friendly_name"), name);
    return quillane::HassEntity::fromJson(QJsonObject {
        { QStringLiteral("entity_id"), id },
        { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), attributes },
        { QStringLiteral("last_updated"), lastUpdated },
    });
}

// Settings with these favourites and top sensors, and optionally a server.
inline quillane::AppSettings makeSettings(QStringList favorites = {}, QStringList topSensors = {},
    std::optional<quillane::HomeAssistantConfig> server = std::nullopt)
{
    using namespace quillane;
    return AppSettings(AppSettings::Fields { .homeAssistantConfig = std::move(server),
        .systemId = QStringLiteral("system-1"),
        .dashboardConfig = DashboardConfig::emptyConfig().copyWith(
            { .favoriteEntityIds = std::move(favorites), .topSensorEntityIds = std::move(topSensors) }) });
}
