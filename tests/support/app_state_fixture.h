#pragma once

#include "providers/app_state.h"
#include "utils/completion.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace quillane {
class AppLifecycle;
class AutoRefreshService;
class DeviceInfoHelper;
class FirebaseAuthPlugin;
class FirebaseService;
class LocationService;
class MessagingService;
class NetworkReachability;
class NotificationHandlerService;
class NotificationPreferencesService;
class PluginRegistrar;
class PreferencesStore;
class WatchConnectivityManager;
class WatchLink;
class WindowsNotificationService;
} // namespace quillane

namespace simhome {
class CustomerService;
class SimHome;
} // namespace simhome

class AuthEmulator;
class LogCapture;
class MemoryCredentialStore;

// An application state on real peers, for tests and benchmarks: the simulated
// home and customer service on 127.0.0.1, an account at the Auth Emulator,
// the real location service (replaying an NMEA log), messaging, automatic
// refresh (short periods) and watch link, a preferences file in a folder of its
// own and a credential store in memory. Connection retries wait through a
// recorder: every wait asked for is noted, and the wait itself is 1 ms.
class AppStateFixture {
public:
    struct Options {
        bool signIn = true; // sign in a fresh account before the state is made
        bool demoSystem = true; // the account has one system on the simulated home
        bool startUp = true;
        // The system's credential store (QtKeychain, service "Quillane") for the
        // Home Assistant token, in place of the one in memory.
        bool systemKeyring = false;
        std::chrono::milliseconds refreshInterval { 30000 };
        quillane::AppState::Timing timing = quickTiming();
        // The Home Assistant client's limits; none: the program's.
        std::optional<quillane::HomeAssistantService::Limits> homeAssistantLimits;
    };

    static quillane::AppState::Timing quickTiming();

    // The Auth Emulator must be running (QUILLANE_AUTH_EMULATOR); check ready().
    AppStateFixture();
    ~AppStateFixture();
    AppStateFixture(const AppStateFixture &) = delete;
    AppStateFixture &operator=(const AppStateFixture &) = delete;

    // Why the fixture cannot run, or empty.
    const QString &problem() const { return _problem; }
    bool ready() const { return _problem.isEmpty(); }

    // Signs in a new account (its e-mail address is email()). The state reads
    // the live sign-in, so this may be done before or after makeState.
    bool signInNewAccount(const QString &name = QStringLiteral("home-owner"));
    bool signInAs(const QString &email);
    bool signOut();
    const QString &email() const { return _email; }
    QString uid() const;
    static QString password();

    // A new application state (the old one is destroyed first).
    quillane::AppState &makeState(Options options);
    quillane::AppState &makeState() { return makeState(Options()); }
    quillane::AppState *state() const { return _state.get(); }
    void destroyState();

    // A new account with the simulated home stored, and a state that has
    // connected, authenticated and run its first automatic refresh; nullptr
    // when that does not happen within 10 s.
    quillane::AppState *connectedState(Options options);
    quillane::AppState *connectedState() { return connectedState(Options()); }

    // Stored settings with the simulated home, owned by the signed-in account,
    // as a configuration would have left them.
    void storeConfiguredHome(std::optional<QString> owner = {});

    simhome::SimHome &home() const { return *_home; }
    simhome::CustomerService &customers() const { return *_customers; }
    quillane::PreferencesStore &preferences() const { return *_preferences; }
    MemoryCredentialStore &credentials() const { return *_credentials; }
    quillane::FirebaseService &firebase() const { return *_firebase; }
    quillane::AutoRefreshService &autoRefresh() const { return *_autoRefresh; }
    quillane::LocationService &location() const { return *_location; }
    quillane::MessagingService &messaging() const { return *_messaging; }
    quillane::WatchConnectivityManager &watch() const { return *_watch; }
    // The states made from now on have a watch manager on this link (this
    // desktop's, without a watch, unless set).
    void useWatchLink(std::unique_ptr<quillane::WatchLink> link);
    // The lifecycle source the state listens to (the program's is the main window's).
    quillane::AppLifecycle &lifecycle() const { return *_lifecycle; }
    // Where the state hears that the network is back (never from the system here).
    quillane::NetworkReachability &network() const { return *_network; }
    AuthEmulator &emulator() const { return *_emulator; }
    quillane::SystemListItem demoSystem() const;

    // The waits the state asked for, in order (connection retries).
    QList<std::chrono::milliseconds> waits;
    // While set, every wait holds until releaseWaits().
    bool holdWaits = false;
    int heldWaits() const { return int(_held.size()); }
    void releaseWaits();

private:
    QString _problem;
    std::unique_ptr<LogCapture> _log;
    QTemporaryDir _dir;
    std::unique_ptr<AuthEmulator> _emulator;
    std::shared_ptr<quillane::FirebaseAuthPlugin> _auth;
    std::unique_ptr<quillane::FirebaseService> _firebase;
    QString _email;
    std::unique_ptr<simhome::SimHome> _home;
    std::unique_ptr<simhome::CustomerService> _customers;
    std::unique_ptr<quillane::PreferencesStore> _preferences;
    std::unique_ptr<MemoryCredentialStore> _credentials;
    std::unique_ptr<quillane::PluginRegistrar> _registrar;
    std::unique_ptr<quillane::DeviceInfoHelper> _deviceInfo;
    std::unique_ptr<quillane::LocationService> _location;
    std::unique_ptr<quillane::NotificationPreferencesService> _notificationPreferences;
    std::unique_ptr<quillane::WindowsNotificationService> _windowsNotifications;
    std::unique_ptr<quillane::NotificationHandlerService> _notificationHandler;
    std::unique_ptr<quillane::MessagingService> _messaging;
    std::unique_ptr<quillane::AutoRefreshService> _autoRefresh;
    std::unique_ptr<quillane::AppLifecycle> _lifecycle;
    std::unique_ptr<quillane::NetworkReachability> _network;
    std::unique_ptr<quillane::WatchConnectivityManager> _watch;
    std::unique_ptr<quillane::AppState> _state;
    QList<quillane::Completion<bool>> _held;
};
