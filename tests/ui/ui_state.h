#pragma once

// An application state for the widget and screen tests: real stores in a
// temporary folder and in memory, a Firebase client that is never started.
// withStores: the state starts its services (the notification dismissal store
// among them) as the program does; otherwise nothing starts and tests fill it
// with the state's testing setters and applyStateUpdate.
// onKeyring: the token goes to the system keyring (an entry of its own,
// removed again at the end), whose answers come later from the event loop, as
// in the program; otherwise to a store in memory that answers at once.
// breakPreferences() makes every later preferences write fail (the folder of
// the file becomes a plain file), as a full or read-only disk would.

#include "models/app_settings.h"
#include "models/hass_entity.h"
#include "plugins/firebase_auth_plugin.h"
#include "providers/app_state.h"
#include "services/firebase_service.h"
#include "services/home_assistant_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "support/memory_credential_store.h"

#include <QCoroTask>
#include <QUuid>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

struct UiState {
    QTemporaryDir folder;
    QString preferencesFolder = folder.filePath(QStringLiteral("preferences"));
    quillane::PreferencesStore preferences { preferencesFolder + QStringLiteral("/preferences.json") };
    MemoryCredentialStore credentials;
    std::unique_ptr<quillane::KeychainCredentialStore> keyring;
    std::unique_ptr<quillane::FirebaseService> firebase;
    std::unique_ptr<quillane::AppState> state;

    explicit UiState(
        bool withStores = false, std::shared_ptr<quillane::AccountAuthPlugin> auth = nullptr, bool onKeyring = false)
    {
        if (onKeyring)
            keyring = std::make_unique<quillane::KeychainCredentialStore>(
                QStringLiteral("QuillaneUiTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        QDir().mkpath(preferencesFolder);
        if (!auth)
            auth = std::make_shared<quillane::FirebaseAuthPlugin>(std::make_shared<MemoryCredentialStore>());
        firebase = std::make_unique<quillane::FirebaseService>(auth);
        quillane::AppState::Dependencies deps;
        deps.firebase = firebase.get();
        deps.auth = auth;
        // Nothing listens here: a configuration the screens start fails at once.
        deps.customerServiceUrl = QStringLiteral("http://127.0.0.1:9");
        deps.preferences = &preferences;
        deps.credentials = keyring ? static_cast<quillane::CredentialStore *>(keyring.get()) : &credentials;
        deps.startUp = withStores;
        state = std::make_unique<quillane::AppState>(std::move(deps));
    }

    ~UiState()
    {
        state.reset();
        firebase.reset();
        if (keyring) {
            try {
                QCoro::waitFor(keyring->removeSecret(quillane::CredentialStore::homeAssistantTokenEntry));
            } catch (...) {
                // A keyring that refuses leaves an entry of a service no one uses again.
            }
        }
    }

    void breakPreferences()
    {
        QDir(preferencesFolder).removeRecursively();
        QFile blocker(preferencesFolder);
        blocker.open(QIODevice::WriteOnly);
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

// The ids of these entities, in their order.
inline QStringList entityIds(const QList<quillane::EntityPtr> &entities)
{
    QStringList list;
    for (const quillane::EntityPtr &entity : entities)
        list.append(entity->entityId());
    return list;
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

// An entity from its id, state and JSON attributes (written with ' for ").
inline quillane::EntityPtr dialogEntity(const QString &id, const QString &state, QByteArray attributes = "{}")
{
    attributes.replace('\'', '"');
    return quillane::HassEntity::fromJson(QJsonObject {
        { QStringLiteral("entity_id"), id },
        { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), QJsonDocument::fromJson(attributes).object() },
    });
}
