/*
 * Maps each screen preference to one fixed key in a PreferencesStore and reads or writes it on
 * every call; nothing is cached, so a get reflects the store's current value, and each task ends
 * once its single store call returns.
 */
#include "user_preferences_service.h"

namespace quillane {
namespace {

const QLatin1String showTopSensorsKey("user_pref_show_top_sensors");
const QLatin1String sortByKey("user_pref_sort_by");
const QLatin1String emailKey("user_pref_email");
const QLatin1String betaBannerExpandedKey("user_pref_beta_banner_expanded");

} // namespace

UserPreferencesService &UserPreferencesService::instance()
{
    // A function-local static built with no store, so it follows the application's shared store.
    static UserPreferencesService service;
    return service;
}

UserPreferencesService::UserPreferencesService(PreferencesStore *store)
    : _store(store)
{
}

// The application's store is looked up only on the first call that needs one, and again after
// usePreferencesStore(nullptr); a store passed in is used as given and must outlive its use here.
PreferencesStore &UserPreferencesService::_preferences()
{
    if (!_store)
        _store = &PreferencesStore::shared();
    return *_store;
}

QCoro::Task<bool> UserPreferencesService::getShowTopSensors()
{
    // An absent value gives the default; a stored value of another type is the store's failure and
    // reaches the caller.
    co_return _preferences().getBool(showTopSensorsKey).value_or(true);
}

QCoro::Task<> UserPreferencesService::saveShowTopSensors(bool show)
{
    _preferences().setBool(showTopSensorsKey, show);
    co_return;
}

QCoro::Task<QString> UserPreferencesService::getSortBy()
{
    co_return _preferences().getString(sortByKey).value_or(QStringLiteral("name"));
}

QCoro::Task<> UserPreferencesService::saveSortBy(QString sortBy)
{
    _preferences().setString(sortByKey, sortBy);
    co_return;
}

QCoro::Task<std::optional<QString>> UserPreferencesService::getSavedEmail()
{
    co_return _preferences().getString(emailKey);
}

QCoro::Task<> UserPreferencesService::saveEmail(QString email)
{
    _preferences().setString(emailKey, email);
    co_return;
}

QCoro::Task<bool> UserPreferencesService::getBetaBannerExpanded()
{
    co_return _preferences().getBool(betaBannerExpandedKey).value_or(true);
}

QCoro::Task<> UserPreferencesService::saveBetaBannerExpanded(bool expanded)
{
    _preferences().setBool(betaBannerExpandedKey, expanded);
    co_return;
}

} // namespace quillane
