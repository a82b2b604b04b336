/*
 * Builds an application state on real local peers for tests: the constructor brings up the Auth
 * Emulator client, the simulated home and customer service, the stores, location on a replayed
 * NMEA log and the notification and messaging chain, stopping at the first step that fails and
 * keeping its reason in _problem. makeState wires those peers into a fresh AppState through raw
 * pointers, with a sleep hook that records each wait and then either lets it pass after 1 ms or
 * parks it until releaseWaits. connectedState adds a signed-in account and a stored home, then
 * polls until start-up has settled. destroyState has to run before any peer the state points to is
 * replaced or freed.
 */
#include "app_state_fixture.h"

#include "auth_emulator.h"
#include "log_capture.h"
#include "memory_credential_store.h"
#include "nmea_sources.h"
#include "task_runner.h"

#include "plugin_api/plugin_registrar.h"
#include "plugins/firebase_auth_plugin.h"
#include "plugins/qt_geolocation_plugin.h"
#include "services/app_lifecycle.h"
#include "services/auto_refresh_service.h"
#include "services/firebase_service.h"
#include "services/home_assistant_service.h"
#include "services/local_notifications.h"
#include "services/location_service.h"
#include "services/messaging_service.h"
#include "services/network_reachability.h"
#include "services/notification_handler_service.h"
#include "services/notification_preferences_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "services/watch_connectivity_manager.h"
#include "services/windows_notification_service.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "utils/device_info_helper.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QTest>

using namespace quillane;

// All four timeouts are 3000 ms, so a step that never answers fails within seconds, well inside
// the 10 s that connectedState waits.
AppState::Timing AppStateFixture::quickTiming()
{
    AppState::Timing timing;
    timing.systemListTimeout = std::chrono::milliseconds(3000);
    timing.userConfigTimeout = std::chrono::milliseconds(3000);
    timing.messagingTimeout = std::chrono::milliseconds(3000);
    timing.dashboardRefreshTimeout = std::chrono::milliseconds(3000);
    return timing;
}

// One password for every account, so signInAs can return to any account made by signInNewAccount
// knowing only its e-mail.
QString AppStateFixture::password()
{
    return QStringLiteral("fixture-pass-1");
}

AppStateFixture::AppStateFixture()
    : _log(std::make_unique<LogCapture>())
{
    // On any early return the later members stay null, ready() is false, and the accessors must
    // not be used.
    const QString address = AuthEmulator::address();
    if (address.isEmpty()) {
        _problem = AuthEmulator::missingReason();
        return;
    }
    if (!_dir.isValid()) {
        _problem = QStringLiteral("no temporary folder");
        return;
    }
    _emulator = std::make_unique<AuthEmulator>(address);
    _auth = std::make_shared<FirebaseAuthPlugin>(
        std::make_shared<MemoryCredentialStore>(), FirebaseAuthConfig::emulator(address));
    // runTask drives the coroutine to its end here, so the client is started before
    // FirebaseService is built on it.
    const auto started = runTask(_auth->start(QStringLiteral("test-key")));
    if (!started.succeeded()) {
        _problem = QStringLiteral("the authentication client did not start: ") + started.errorText();
        return;
    }
    _firebase = std::make_unique<FirebaseService>(_auth);

    _home = std::make_unique<simhome::SimHome>();
    _customers = std::make_unique<simhome::CustomerService>();
    // Both servers must bind before anything that uses their URLs is made.
    if (!_home->listen() || !_customers->listen()) {
        _problem = QStringLiteral("the simulated home or customer service could not listen");
        return;
    }
    _preferences = std::make_unique<PreferencesStore>(_dir.filePath(QStringLiteral("preferences.json")));
    _credentials = std::make_unique<MemoryCredentialStore>();

    _registrar = std::make_unique<PluginRegistrar>();
    // The permission plugin is handed the same geolocation plugin that is registered.
    auto geolocation = std::make_shared<QtGeolocationPlugin>(nmeaReplay(QStringLiteral("nmea_walk_120m.nmea")));
    _registrar->registerPlugin(geolocation);
    _registrar->registerPlugin(std::make_shared<DesktopPermissionPlugin>(geolocation));
    _deviceInfo = std::make_unique<DeviceInfoHelper>();
    _location = std::make_unique<LocationService>(*_registrar, *_deviceInfo);

    // The service reads _preferences through this on each call rather than holding a reference
    // made now.
    _notificationPreferences
        = std::make_unique<NotificationPreferencesService>([this]() -> PreferencesStore & { return *_preferences; });
    _windowsNotifications = std::make_unique<WindowsNotificationService>();
    _notificationHandler = std::make_unique<NotificationHandlerService>(
        LocalNotifications::desktop(), *_notificationPreferences, *_windowsNotifications);
    _messaging = std::make_unique<MessagingService>(*_notificationHandler);
    _watch = std::make_unique<WatchConnectivityManager>();
    _network = std::make_unique<NetworkReachability>();
}

AppStateFixture::~AppStateFixture()
{
    // The state holds raw pointers to the peers below, so it goes first; sign-out and account
    // deletion follow while the emulator and client still exist.
    destroyState();
    if (_auth)
        runTask(_auth->signOut());
    if (_emulator)
        _emulator->deleteOwnAccounts();
}

void AppStateFixture::useWatchLink(std::unique_ptr<WatchLink> link)
{
    // The old state points at the old watch manager, so it must be gone before _watch is replaced.
    destroyState();
    _watch = std::make_unique<WatchConnectivityManager>(std::move(link));
}

bool AppStateFixture::signInNewAccount(const QString &name)
{
    if (!ready())
        return false;
    // The new address is kept in _email even when creating the account fails.
    _email = _emulator->newEmail(name);
    if (!runTask(_auth->createUserWithEmailAndPassword(_email, password())).succeeded())
        return false;
    return _auth->currentUser().has_value();
}

bool AppStateFixture::signInAs(const QString &email)
{
    _email = email;
    return runTask(_auth->signInWithEmailAndPassword(email, password())).succeeded();
}

bool AppStateFixture::signOut()
{
    return runTask(_auth->signOut()).succeeded();
}

QString AppStateFixture::uid() const
{
    // Without an auth client (fixture not ready) the uid is empty.
    const AuthState user = _auth ? _auth->currentUser() : AuthState();
    return user ? user->uid : QString();
}

SystemListItem AppStateFixture::demoSystem() const
{
    return SystemListItem::fromJson({ { QStringLiteral("SystemID"), QStringLiteral("demo-system") },
        { QStringLiteral("ha_url"), _home->baseUrl().toString() } });
}

AppState &AppStateFixture::makeState(Options options)
{
    destroyState();
    // An account already signed in is kept; only an empty sign-in gets a fresh one, and a failure
    // there is not reported.
    if (options.signIn && !_auth->currentUser())
        signInNewAccount();
    // No e-mail means no customer account, so the state will find no system.
    if (options.demoSystem && !_email.isEmpty())
        _customers->addDemoAccount(_email, _home->baseUrl(), _home->token());

    AutoRefreshPeriods periods;
    periods.refreshInterval = options.refreshInterval;
    _autoRefresh = std::make_unique<AutoRefreshService>(periods);

    AppState::Dependencies deps;
    deps.firebase = _firebase.get();
    deps.customerServiceUrl = _customers->baseUrl().toString();
    deps.managementPortalUrl = QStringLiteral("https://portal.example.org/setup");
    deps.preferences = _preferences.get();
    // A null store is how systemKeyring leaves the state to the system's credential store.
    deps.credentials = options.systemKeyring ? nullptr : _credentials.get();
    deps.location = _location.get();
    deps.messaging = _messaging.get();
    deps.notificationHandler = _notificationHandler.get();
    deps.autoRefresh = _autoRefresh.get();
    deps.watch = _watch.get();
    _lifecycle = std::make_unique<AppLifecycle>();
    deps.lifecycle = _lifecycle.get();
    deps.network = _network.get();
    deps.timing = options.timing;
    // Without limits the factory stays unset and the state builds its client its own way.
    if (const auto limits = options.homeAssistantLimits)
        deps.makeHomeAssistantService = [limits]() { return std::make_unique<HomeAssistantService>(*limits); };
    deps.startUp = options.startUp;
    // Each request is recorded before it waits: a 5000 ms retry back-off appends 5000 ms to waits
    // yet passes in 1 ms, or, with holdWaits, stays suspended until releaseWaits completes its
    // Completion.
    deps.sleep = [this](std::chrono::milliseconds wait) -> QCoro::Task<> {
        waits.append(wait);
        if (holdWaits) {
            Completion<bool> release;
            _held.append(release);
            co_await release;
        } else {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
    };
    _state = std::make_unique<AppState>(std::move(deps));
    return *_state;
}

AppState *AppStateFixture::connectedState(Options options)
{
    if (!signInNewAccount())
        return nullptr;
    storeConfiguredHome();
    // Cleared so the count of "Refresh complete" lines below only counts lines written by this
    // state.
    _log->clear();
    AppState &state = makeState(options);
    // The start-up pass (which may fetch the area map once more), the status
    // handler's pass over the notifications, then the one of the refresh it
    // starts: after all of them, nothing of the start-up is still on its way.
    const bool settled = QTest::qWaitFor(
        [&]() {
            return !state.isStartingUp() && state.isConnected() && !state.isLoading() && _autoRefresh->isRunning()
                && _log->count(QStringLiteral("[Notifications] Refresh complete")) >= 2;
        },
        10000);
    // One more event pass delivers whatever the last settled step queued.
    QCoreApplication::processEvents();
    return settled ? &state : nullptr;
}

void AppStateFixture::releaseWaits()
{
    // _held is emptied before any wait resumes, so a resumed retry that asks for another held wait
    // lands in the new list, not in the one being walked.
    for (Completion<bool> &release : std::exchange(_held, {}))
        release.complete(true);
}

void AppStateFixture::destroyState()
{
    // The state goes before its parked waits are released and before the refresh service it points
    // to; clearing waits gives the next state an empty record.
    _state.reset();
    releaseWaits();
    _autoRefresh.reset();
    waits.clear();
}

void AppStateFixture::storeConfiguredHome(std::optional<QString> owner)
{
    SettingsService settings(*_preferences, *_credentials);
    const AppSettings record(AppSettings::Fields {
        .homeAssistantConfig = HomeAssistantConfig { _home->baseUrl().toString(), _home->token() },
        .systemId = QStringLiteral("demo-system"),
        .dashboardConfig = DashboardConfig::emptyConfig(),
    });
    runTask(settings.saveSettings(record));
    // The owner defaults to the signed-in uid; with nobody signed in it is stored empty.
    _preferences->setString(QStringLiteral("app_settings_owner"), owner.value_or(uid()));
}
