#pragma once

// An application state for dialog tests that only show values: real stores
// on a temporary folder and in memory, nothing started, seeded by the tests.

#include "plugins/firebase_auth_plugin.h"
#include "providers/app_state.h"
#include "services/preferences_store.h"
#include "support/memory_credential_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

struct DialogTestState {
    QTemporaryDir folder;
    quillane::PreferencesStore preferences { folder.filePath(QStringLiteral("preferences.json")) };
    MemoryCredentialStore credentials;
    std::unique_ptr<quillane::AppState> state;

    DialogTestState()
    {
        quillane::AppState::Dependencies deps;
        deps.auth = std::make_shared<quillane::FirebaseAuthPlugin>(std::make_shared<MemoryCredentialStore>());
        deps.preferences = &preferences;
        deps.credentials = &credentials;
        deps.startUp = false;
        state = std::make_unique<quillane::AppState>(std::move(deps));
    }
};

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
