#pragma once

#include "plugin_api/account_auth_plugin.h"

#include <QString>

#include <optional>

namespace quillane {

class PreferencesStore;

// The record, in the preferences, of which account configured the stored
// home, so that another account signing in on this computer does not use it.
class SettingsOwner {
public:
    explicit SettingsOwner(PreferencesStore &preferences)
        : _preferences(preferences)
    {
    }

    // The owner's uid; none when no owner is recorded, an empty uid (which
    // nobody has) when the record cannot be read.
    std::optional<QString> uid() const;
    // Records the owner, or removes the record (none); a failure is logged.
    void store(const std::optional<QString> &uid);
    // Whether this user may use the stored home: the owner, or anybody while
    // no owner is recorded.
    bool owns(const AuthState &user) const;

private:
    PreferencesStore &_preferences;
};

} // namespace quillane
