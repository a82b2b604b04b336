#pragma once

// An application state for the screens' tests: real stores in a temporary
// folder and in memory, a Firebase client that is never started. withStores:
// the state starts its services (the notification dismissal store among them)
// as the program does; otherwise nothing starts and tests set the state themselves.
// breakPreferences() makes every later preferences write fail (the folder of
// the file becomes a plain file), as a full or read-only disk would.

#include "plugins/firebase_auth_plugin.h"
#include "providers/app_state.h"
#include "services/firebase_service.h"
#include "services/home_assistant_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "support/memory_credential_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

struct ScreenState {
    QTemporaryDir folder;
    QString preferencesFolder = folder.filePath(QStringLiteral("preferences"));
    quillane::PreferencesStore preferences { preferencesFolder + QStringLiteral("/preferences.json") };
    MemoryCredentialStore credentials;
    std::unique_ptr<quillane::FirebaseService> firebase;
    std::unique_ptr<quillane::AppState> state;

    explicit ScreenState(bool withStores = false, std::shared_ptr<quillane::AccountAuthPlugin> auth = nullptr)
    {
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
        deps.credentials = &credentials;
        deps.startUp = withStores;
        state = std::make_unique<quillane::AppState>(std::move(deps));
    }

    ~ScreenState()
    {
        state.reset();
        firebase.reset();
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
