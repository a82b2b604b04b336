/*
 * Reads, writes and checks the preference naming the account that configured the stored home.
 * Failures to read or write it are caught and logged and do not propagate.
 */
#include "settings_owner.h"

#include "services/preferences_store.h"
#include "utils/app_error.h"
#include "utils/logging.h"

namespace quillane {

namespace {

// The preference that names the account which configured the stored home.
const QString settingsOwnerKey = QStringLiteral("app_settings_owner");

} // namespace

std::optional<QString> SettingsOwner::uid() const
{
    try {
        return _preferences.getString(settingsOwnerKey);
    } catch (...) {
        logging::warning(
            lcCore, QStringLiteral("[AppState] Unreadable settings owner: ") + errorText(std::current_exception()));
        // An empty uid is returned rather than none, so owns() compares it with the user's uid
        // instead of treating the home as unowned.
        return QString(); // nobody can claim an unreadable owner
    }
}

void SettingsOwner::store(const std::optional<QString> &uid)
{
    try {
        if (uid)
            _preferences.setString(settingsOwnerKey, *uid);
        else
            _preferences.remove(settingsOwnerKey);
    } catch (...) {
        logging::warning(lcCore,
            QStringLiteral("[AppState] Error storing the settings owner: ") + errorText(std::current_exception()));
    }
}

bool SettingsOwner::owns(const AuthState &user) const
{
    if (!user)
        return false;
    const std::optional<QString> owner = uid();
    // With no owner recorded, any signed-in user is accepted; a signed-out user never is.
    return !owner || *owner == user->uid;
}

} // namespace quillane
