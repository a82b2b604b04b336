#pragma once

#include <QCoroTask>

#include <functional>

namespace quillane {

class PreferencesStore;

// Makes sure the preferences store can be used before notifications are set
// up: the first initialise obtains the store (and reads it); later ones do nothing.
class NotificationPreferencesService {
public:
    // Gives the store, read; may throw.
    using StoreOpener = std::function<PreferencesStore &()>;

    // By default the application's shared store.
    explicit NotificationPreferencesService(StoreOpener openStore = {});
    NotificationPreferencesService(const NotificationPreferencesService &) = delete;
    NotificationPreferencesService &operator=(const NotificationPreferencesService &) = delete;

    static NotificationPreferencesService &instance();

    // A failure to obtain the store passes out; the flag then stays clear.
    QCoro::Task<> initialize();
    bool isInitialized() const { return _initialized; }

private:
    StoreOpener _openStore;
    bool _initialized = false;
};

} // namespace quillane
