/*
 * Obtains the preferences store on the first successful initialise, through an injected opener or
 * the shared store, and lets later calls return at once.
 */
#include "notification_preferences_service.h"

#include "preferences_store.h"

namespace quillane {
namespace {

PreferencesStore &sharedStore()
{
    PreferencesStore &store = PreferencesStore::shared();
    store.keys(); // reads the file now
    return store;
}

} // namespace

NotificationPreferencesService::NotificationPreferencesService(StoreOpener openStore)
    : _openStore(openStore ? std::move(openStore) : StoreOpener(sharedStore))
{
}

NotificationPreferencesService &NotificationPreferencesService::instance()
{
    static NotificationPreferencesService service;
    return service;
}

QCoro::Task<> NotificationPreferencesService::initialize()
{
    if (_initialized)
        co_return;
    // A throw here skips setting the flag below, so the next call tries again.
    _openStore();
    _initialized = true;
}

} // namespace quillane
