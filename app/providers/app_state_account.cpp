// The application state: the signed-in account, the stored home and its owner,
// the account configuration and logout.
#include "app_state.h"

#include "providers/app_state_log.h"
#include "providers/connection_retry.h"
#include "providers/dashboard_config_sync.h"
#include "providers/settings_owner.h"
#include "providers/settings_save_queue.h"
#include "services/auto_refresh_service.h"
#include "services/firebase_service.h"
#include "services/location_service.h"
#include "services/messaging_service.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/time_limit.h"

#include <QUrl>

namespace quillane {

namespace {

using app_state_log::currentError;
constexpr auto logInfo = app_state_log::info;
constexpr auto logWarning = app_state_log::warning;

} // namespace

// --- the account and the stored home --------------------------------------

AuthState AppState::liveUser() const
{
    return _firebase->currentUser();
}

// An empty email counts as no email, so every account step below that needs an address stops early
// for a user signed in without one.
std::optional<QString> AppState::liveEmail() const
{
    const AuthState user = liveUser();
    if (!user || user->email.isEmpty())
        return std::nullopt;
    return user->email;
}

// A stored home is usable only while someone is signed in whose uid matches _currentUser, the user
// it was taken up for. With a stored home but no live user, or a live user "b" while _currentUser
// is "a", the result is nullopt and nothing connects.
std::optional<HomeAssistantConfig> AppState::usableConfig() const
{
    if (!_settings || !_settings->homeAssistantConfig())
        return std::nullopt;
    const AuthState user = liveUser();
    if (!user || !_currentUser || _currentUser->uid != user->uid)
        return std::nullopt;
    return _settings->homeAssistantConfig();
}

bool AppState::homeUsable() const
{
    return usableConfig().has_value();
}

// Unlike homeUsable, this ignores the live sign-in. It stays true after a sign-in has gone, until
// leaveHome or clearHomeState resets _currentUser.
bool AppState::homeInUse() const
{
    return _settings && _settings->homeAssistantConfig() && _currentUser;
}

void AppState::followSignIn()
{
    // The stream is held in a member so that its connection lasts. A null stream leaves sign-in
    // changes unfollowed.
    _signInStream = _firebase->authStateChanges();
    if (!_signInStream)
        return;
    // Each change starts its own detached run of onSignInChanged; the connection does not await
    // it.
    connect(_signInStream.get(), &AuthStateStream::changed, this,
        [this](const AuthState &state) { runDetached(onSignInChanged(state), QStringLiteral("[AppState] Sign-in")); });
}

QCoro::Task<> AppState::onSignInChanged(AuthState state)
{
    if (_disposed)
        co_return;
    // A signed-in state with uid "a" gives account "a"; a null state gives nullopt.
    const std::optional<QString> account = state ? std::optional<QString>(state->uid) : std::nullopt;
    // An account that was signed in has gone (signed out, or another one).
    const bool accountChanged = _signedInAs && _signedInAs->has_value() && *_signedInAs != account;
    _signedInAs = account;
    if (!_settings)
        co_return; // the start-up load judges the user itself; after a logout nothing is left
    // The same uid signing in again keeps the home, its connection and its data as they are.
    if (state && _currentUser && _currentUser->uid == state->uid)
        co_return;
    // Another user, or nobody: whoever used the home before leaves it, and
    // nothing of the previous account's stays.
    if (_currentUser || accountChanged)
        leaveHome();
    if (!state || !_settings->homeAssistantConfig())
        co_return;
    // The owner record decides. For a home stored under another uid, the in-memory settings are
    // replaced with empty ones, so usableConfig stays empty and nothing connects.
    if (!_owner->owns(state)) {
        logInfo(QStringLiteral("[AppState] The stored home belongs to another account; not using it"));
        setSettings(AppSettings());
        notify();
        co_return;
    }
    // A home with no recorded owner is claimed by the first account that signs in while it is
    // stored.
    if (!_owner->uid())
        _owner->store(state->uid);
    _currentUser = state;
    markFlags();
    notify();
    // This connects only when no load and no connection is already under way, so an attempt
    // already running is not started twice.
    if (!_isLoading && !_isConnected)
        co_await connectToHomeAssistant();
}

// endSession comes first, so work begun for the old session stops at its next step.
// _closedOnPurpose is set before the disconnect, so the status change that follows is not treated
// as a lost connection and starts no retries.
void AppState::leaveHome()
{
    // Signed out without a logout (an expired or revoked sign-in), or another
    // account signed in: the stored home stays on disk for its owner, but
    // nothing here uses it any more.
    endSession();
    _closedOnPurpose = true;
    _haService->disconnect();
    _location->stopTracking();
    _autoRefresh->stop();
    clearHomeState();
    // Cleared so that the next account to sign in can be auto-configured.
    setFlag(_autoConfigAttempted, false);
    notify();
}

// Only the in-memory home data is cleared here; _settings is left to the caller.
void AppState::clearHomeState()
{
    _currentUser.reset();
    replaceEntities({});
    setAreaMap({});
    setNotificationList({});
    setSystems({});
    setErrorMessage(std::nullopt);
    setFlag(_isConnected, false);
    setFlag(_connectionFailed, false);
    setFlag(_needsSystemSelection, false);
    setLoading(false);
    // The retry series starts afresh, so a later connection counts its attempts from the first.
    _retry->startSeries();
    markFlags(); // the current user
}

// --- account configuration ----------------------------------------------------

QCoro::Task<> AppState::autoConfigureFirstSystem()
{
    if (_disposed)
        co_return;
    if (!liveEmail()) {
        logInfo(QStringLiteral("[AppState] Cannot auto-configure: no authenticated user"));
        co_return;
    }
    // The flag limits this to one run until retryAutoConfiguration or leaveHome clears it.
    if (_autoConfigAttempted) {
        logInfo(QStringLiteral("[AppState] Auto-config already attempted, skipping"));
        co_return;
    }
    // The operation is taken before any await. Each stale() check after an await drops the rest
    // once the operation has been overtaken, for example by a logout's endSession.
    const Operation op = operation();
    logInfo(QStringLiteral("[AppState] Starting auto-configuration..."));
    // The flag is set before the fetch, so a second call made while the fetch runs returns at the
    // check above.
    setFlag(_autoConfigAttempted, true);
    setFlag(_needsSystemSelection, false);
    try {
        co_await fetchSystems();
        if (op.stale())
            co_return;
        // With one system it is configured directly. With none, fetchSystems has already set the
        // message. With two or more, the user must pick one, which then goes through selectSystem.
        if (_systems.size() == 1) {
            logInfo(QStringLiteral("[AppState] Single system found, auto-configuring..."));
            co_await configureSystem(_systems.first());
        } else if (_systems.isEmpty()) {
            logInfo(QStringLiteral("[AppState] No systems found"));
            setLoading(false);
            notify();
        } else {
            logInfo(QStringLiteral("[AppState] Multiple systems found, requiring user selection"));
            setFlag(_needsSystemSelection, true);
            notify();
        }
    } catch (...) {
        if (op.stale())
            co_return;
        const QString error = currentError();
        logWarning(QStringLiteral("[AppState] Error in autoConfigureFirstSystem: ") + error);
        setErrorMessage(QStringLiteral("Failed to initialize: ") + error);
        setLoading(false);
        notify();
    }
}

QCoro::Task<> AppState::fetchSystems()
{
    if (_disposed)
        co_return;
    const std::optional<QString> email = liveEmail();
    if (!email) {
        setErrorMessage(QStringLiteral("User not authenticated"));
        setFlag(_needsSystemSelection, false);
        notify();
        co_return;
    }
    const Operation op = operation();
    setLoading(true);
    setErrorMessage(std::nullopt);
    notify();
    try {
        logInfo(QStringLiteral("[AppState] Fetching systems for %1...").arg(*email));
        // The request gets a cancellation and is limited to systemListTimeout. The string is the
        // message used when that limit is reached, and it arrives below as "Failed to fetch
        // systems: ...".
        QList<SystemListItem> systems = co_await withTimeLimit(
            [&](Cancellation cancellation) { return _apiService->getSystemList(*email, cancellation); },
            _timing.systemListTimeout, QStringLiteral("Request timed out while fetching systems"));
        if (op.stale())
            co_return;
        setSystems(std::move(systems));
        logInfo(QStringLiteral("[AppState] Found %1 system(s)").arg(_systems.size()));
        if (_systems.isEmpty()) {
            // Only the host of the portal address is shown, not its path or scheme.
            setErrorMessage(QStringLiteral("No systems found for your account. Please configure a system at ")
                + QUrl(_managementPortalUrl).host());
            setFlag(_needsSystemSelection, false);
        } else {
            setErrorMessage(std::nullopt);
        }
    } catch (...) {
        if (op.stale())
            co_return;
        const QString error = currentError();
        setErrorMessage(QStringLiteral("Failed to fetch systems: ") + error);
        logWarning(QStringLiteral("Error fetching system list: ") + error);
        setFlag(_needsSystemSelection, false);
    }
    // This is reached after a success or a caught error, but not after a stale return, so loading
    // is left to whatever overtook the fetch.
    setLoading(false);
    notify();
}

QCoro::Task<> AppState::configureSystem(SystemListItem system)
{
    if (_disposed)
        co_return;
    // The user read here is the one the home is stored for below, even though the awaits in
    // between take time.
    const AuthState user = liveUser();
    if (!user || user->email.isEmpty()) {
        logInfo(QStringLiteral("[AppState] Cannot configure system: no authenticated user"));
        co_return;
    }
    const Operation op = operation();
    setLoading(true);
    setErrorMessage(std::nullopt);
    setFlag(_needsSystemSelection, false);
    notify();
    try {
        logInfo(QStringLiteral("[AppState] Configuring system %1...").arg(system.systemId()));
        // Checked before any request, so a system without an address costs no network call.
        if (system.haUrl().trimmed().isEmpty())
            throw AppError::exception(QStringLiteral("The customer service gave no Home Assistant address"));
        const UserConfigResponse userConfig = co_await withTimeLimit(
            [&](Cancellation cancellation) {
                return _apiService->getUserConfig(system.systemId(), user->email, cancellation);
            },
            _timing.userConfigTimeout, QStringLiteral("Request timed out while fetching user config"));
        if (op.stale())
            co_return;
        if (userConfig.haToken().trimmed().isEmpty())
            throw AppError::exception(QStringLiteral("The customer service gave no Home Assistant access token"));

        logInfo(QStringLiteral("[AppState] User config retrieved, parsing dashboard config..."));
        // An unreadable or absent dashboard configuration falls back to the empty one instead of
        // failing the whole configuration.
        const DashboardConfig dashboard
            = DashboardConfigSync::read(userConfig.dashboardConfig()).value_or(DashboardConfig::emptyConfig());
        const HomeAssistantConfig haConfig { system.haUrl(), userConfig.haToken() };
        AppSettings settings(AppSettings::Fields {
            .homeAssistantConfig = haConfig,
            .systemId = system.systemId(),
            .customerId = userConfig.customerId(),
            .userType = userConfig.userType(),
            .userRoleId = system.userRoleId(),
            .brandId = system.brandId(),
            .dashboardConfig = dashboard,
            .themePreference = std::nullopt,
        });

        logInfo(QStringLiteral("[AppState] Saving settings..."));
        // The owner and _currentUser are set only after the save succeeds, so a failed save leaves
        // usableConfig exactly as it was.
        const bool saved = co_await storeSettings(settings, false);
        if (op.stale())
            co_return;
        if (!saved) {
            // The message is "Failed to save settings: ..."; the old settings stay,
            // and nothing connects to them.
            setLoading(false);
            notify();
            co_return;
        }
        // These must come before connectToHomeAssistant, which refuses to connect unless
        // _currentUser matches the live uid.
        _owner->store(user->uid);
        _currentUser = user;
        markFlags();

        logInfo(QStringLiteral("[AppState] Registering with Home Assistant messaging..."));
        // endsWithin gives false when registration does not end within messagingTimeout. That is
        // only logged, and the configuration goes on; connectToHomeAssistant registers again once
        // connected.
        const bool registered
            = co_await endsWithin(_messaging->registerWithHomeAssistant(haConfig), _timing.messagingTimeout);
        if (op.stale())
            co_return;
        if (!registered)
            logWarning(QStringLiteral("[AppState] Warning: Messaging registration timed out"));

        logInfo(QStringLiteral("[AppState] Connecting to Home Assistant..."));
        // Connection failures are handled inside this call through the retry series, so they do
        // not reach the catch below.
        co_await connectToHomeAssistant();
        if (op.stale())
            co_return;
        logInfo(QStringLiteral("[AppState] System configuration complete"));
    } catch (...) {
        if (op.stale())
            co_return;
        const QString error = currentError();
        logWarning(QStringLiteral("[AppState] Error configuring system: ") + error);
        setErrorMessage(QStringLiteral("Failed to configure system: ") + error);
        setLoading(false);
        notify();
    }
}

QCoro::Task<> AppState::selectSystem(SystemListItem system)
{
    if (_disposed)
        co_return;
    logInfo(QStringLiteral("[AppState] User selected system: ") + system.systemId());
    // Cleared here as well, because configureSystem returns before its own clearing when nobody is
    // signed in.
    setFlag(_needsSystemSelection, false);
    notify();
    co_await configureSystem(std::move(system));
}

QCoro::Task<> AppState::retryAutoConfiguration()
{
    if (_disposed)
        co_return;
    logInfo(QStringLiteral("[AppState] Retrying auto-configuration..."));
    // Without this reset, autoConfigureFirstSystem would return at its already-attempted check.
    setFlag(_autoConfigAttempted, false);
    co_await autoConfigureFirstSystem();
}

QCoro::Task<> AppState::logout()
{
    if (_disposed)
        co_return;
    // Everything begun before this point stops at its next step: connection
    // attempts, waiting retries, configurations, saves.
    endSession();
    // Only gone() is checked from here on, so the logout carries on through session changes and
    // stops only when the state itself is gone.
    const Operation op = operation();
    QStringList errors;
    // Each step's error is collected, so one failing step does not keep the steps after it from
    // running.
    const auto attempt = [&errors](const auto &step) {
        try {
            step();
        } catch (...) {
            errors.append(currentError());
        }
    };
    // The configuration is read before anything is cleared so that unregistering can still use it.
    // It is nullopt when no home is stored.
    const std::optional<HomeAssistantConfig> config
        = _settings ? _settings->homeAssistantConfig() : std::optional<HomeAssistantConfig>();

    try {
        co_await _messaging->unregisterFromHomeAssistant(config);
    } catch (...) {
        errors.append(currentError());
    }
    if (op.gone())
        co_return;
    // Set before the disconnect, so the resulting status change does not start a reconnection.
    _closedOnPurpose = true;
    attempt([this]() { _haService->disconnect(); });
    attempt([this]() { _location->stopTracking(); });
    attempt([this]() { _autoRefresh->stop(); });
    // Clearing waits until the save queue is idle, so it comes after any save still queued.
    co_await _saves->idle();
    if (op.gone())
        co_return;
    bool cleared = false;
    try {
        const auto store = keepStore();
        co_await store.first->clearSettings();
        cleared = true;
    } catch (...) {
        errors.append(currentError());
    }
    if (op.gone())
        co_return;
    if (cleared) {
        // While the stored home could not be removed, its owner stays recorded,
        // so another account that signs in does not take it over.
        _owner->store(std::nullopt);
        _dashboardSync->forget();
    }
    // The in-memory settings go even when clearing the store failed.
    setSettings(std::nullopt);
    clearHomeState();

    try {
        // After this, onSignInChanged finds _settings empty and returns once it has recorded the
        // account.
        co_await _firebase->signOut();
    } catch (...) {
        errors.append(currentError());
    }
    if (op.gone())
        co_return;
    // Every error is logged, but only the first is shown. With errors "x" and "y", the log reads
    // "Error during logout: x; y" and the message reads "Logout failed: x".
    if (!errors.isEmpty()) {
        const QString error = errors.first();
        logWarning(QStringLiteral("Error during logout: ") + errors.join(QStringLiteral("; ")));
        setErrorMessage(QStringLiteral("Logout failed: ") + error);
    }
    notify();
    // Last, and told with the next change: until the sign-out has ended, the
    // account still signed in is not configured again.
    _autoConfigAttempted = false;
}

} // namespace quillane
