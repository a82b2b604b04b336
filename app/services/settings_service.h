#pragma once

#include "models/app_settings.h"
#include "services/credential_store.h"
#include "services/preferences_store.h"

#include <QCoroTask>
#include <QLatin1String>

#include <exception>
#include <memory>

namespace quillane {

// Keeps the customer's settings record: the record under the preference
// "app_settings" (as JSON text, without the access token) and the Home
// Assistant access token in the credential entry "homeAssistantToken".
// Holds no state of its own: several services on the same stores share the
// same record, and the last save wins.
class SettingsService {
public:
    static constexpr QLatin1String settingsKey { "app_settings" };

    // On the application's preferences store and the system's credential store.
    SettingsService();
    SettingsService(PreferencesStore &preferences, CredentialStore &credentials);
    SettingsService(const SettingsService &) = delete;
    SettingsService &operator=(const SettingsService &) = delete;

    // The stored record. Never fails: with nothing stored, or a record that is
    // not a JSON object (logged "Error loading settings: <error>"), the default
    // settings. A field that cannot be read takes its default and is logged the
    // same way; the rest is kept, and keys this version does not know are
    // written back with the record at the next save. A record
    // whose token is in neither the record nor the credential store loads without
    // its Home Assistant configuration. A token still stored in the clear is
    // moved into the credential store.
    QCoro::Task<AppSettings> loadSettings();
    // Stores the record (the token into the credential store). A failure is
    // logged "Error saving settings: <error>" and rethrown; a failure half-way
    // never leaves the stored address paired with another server's token.
    QCoro::Task<> saveSettings(AppSettings settings);
    // Removes the token, then the record; each is tried whatever the other
    // gives, and the first failure then reaches the caller. A token that could
    // not be removed is marked, for removeLeftoverToken.
    QCoro::Task<> clearSettings();
    // Whether a token that should be gone may still be in the credential store.
    bool tokenRemovalPending() const;
    // Removes such a token (nothing when none is marked); a failure reaches the
    // caller and the mark stays. Saving a new token clears the mark.
    QCoro::Task<> removeLeftoverToken();

private:
    struct TokenRemoval {
        std::exception_ptr error; // null when the token is gone
    };
    // Removes the token and sets or clears the mark.
    QCoro::Task<TokenRemoval> removeToken();
    std::optional<QString> storedAddress() const;
    void storeRecord(const json::OrderedObject &record);

    std::unique_ptr<CredentialStore> _ownedCredentials;
    PreferencesStore &_preferences;
    CredentialStore &_credentials;
};

} // namespace quillane
