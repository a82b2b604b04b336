#pragma once

#include "services/preferences_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace quillane {

// The small per-user preferences of the screens, one preference key each:
// "user_pref_show_top_sensors" (default true), "user_pref_sort_by" (default
// "name"), "user_pref_email" (default none) and "user_pref_beta_banner_expanded"
// (default true). Logging out keeps them. Failures of the store (a write that
// fails, a stored value of another type) reach the caller.
class UserPreferencesService {
public:
    // The application's instance, created on first use.
    static UserPreferencesService &instance();

    // An instance on this store; without one, the application's store is
    // obtained on first use.
    explicit UserPreferencesService(PreferencesStore *store = nullptr);
    UserPreferencesService(const UserPreferencesService &) = delete;
    UserPreferencesService &operator=(const UserPreferencesService &) = delete;

    // Points the service at another store (tests); null returns it to the
    // application's store.
    void usePreferencesStore(PreferencesStore *store) { _store = store; }

    QCoro::Task<bool> getShowTopSensors();
    QCoro::Task<> saveShowTopSensors(bool show);
    QCoro::Task<QString> getSortBy();
    QCoro::Task<> saveSortBy(QString sortBy);
    QCoro::Task<std::optional<QString>> getSavedEmail();
    QCoro::Task<> saveEmail(QString email);
    QCoro::Task<bool> getBetaBannerExpanded();
    QCoro::Task<> saveBetaBannerExpanded(bool expanded);

private:
    PreferencesStore &_preferences();

    PreferencesStore *_store;
};

} // namespace quillane
