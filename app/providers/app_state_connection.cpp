// The application state: start-up, the connection to the home, its retries, the
// automatic refresh and the lifecycle.
#include "app_state.h"

#include "providers/app_state_log.h"
#include "providers/connection_retry.h"
#include "providers/settings_owner.h"
#include "services/auto_refresh_service.h"
#include "services/location_service.h"
#include "services/messaging_service.h"
#include "services/notification_dismissal_service.h"
#include "services/notification_handler_service.h"
#include "services/watch_connectivity_manager.h"
#include "utils/app_error.h"
#include "utils/detached.h"

#include <QScopeGuard>

namespace quillane {

namespace {

using app_state_log::currentError;
constexpr auto logInfo = app_state_log::info;
constexpr auto logWarning = app_state_log::warning;

} // namespace

// --- start-up ---------------------------------------------------------------

QCoro::Task<> AppState::initialize()
{
    // The guard resets _startingUp on every exit, including early returns and exceptions, but only
    // while start still refers to a live state.
    const Operation start = operation();
    _startingUp = true;
    const auto finished = qScopeGuard([&]() {
        if (start._state)
            start._state->_startingUp = false;
    });
    co_await removeLeftoverToken();
    if (start.gone())
        co_return;
    co_await loadSettings();
    if (start.gone())
        co_return;
    // The area map is fetched here only when the connection came up during loading but no map was
    // stored; otherwise onConnectionStatus loads it.
    if (_isConnected && _entityAreaMap.isEmpty() && homeUsable()) {
        const Operation op = operation();
        QHash<QString, QString> map = co_await _haService->getEntityAreaMap();
        if (op.stale())
            co_return;
        setAreaMap(std::move(map));
        notify();
    }
}

QCoro::Task<> AppState::removeLeftoverToken()
{
    // A token whose removal failed at a logout is tried again before anything
    // reads the store (a logout also tries it, as part of clearing).
    try {
        const auto store = keepStore();
        co_await store.first->removeLeftoverToken();
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error removing a token left from a logout: ") + currentError());
    }
}

QCoro::Task<> AppState::initializeNotificationHandler()
{
    try {
        co_await _notificationHandler->initializeHandlers();
        logInfo(QStringLiteral("[AppState] Notification handler initialized"));
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error initializing notification handler: ") + currentError());
    }
}

QCoro::Task<> AppState::initializeDismissalService()
{
    const Operation op = operation(); // the dismissals belong to no session: only gone() counts
    try {
        std::unique_ptr<NotificationDismissalService> service
            = co_await NotificationDismissalService::initialize(*_preferences);
        if (op.gone())
            co_return;
        _dismissalService = std::move(service);
        logInfo(QStringLiteral("[AppState] Notification dismissal service initialized"));
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error initializing dismissal service: ") + currentError());
    }
}

QCoro::Task<> AppState::initializeWatchConnectivity()
{
    // The handlers hold a QPointer rather than this, so calls that arrive after the state is
    // destroyed do nothing.
    QPointer<AppState> self(this);
    try {
        WatchRequestHandlers handlers;
        handlers.requestUpdate = [self]() {
            if (self)
                runDetached(self->syncToWatch(), QStringLiteral("[AppState] Watch sync"));
        };
        handlers.callService = [self](QString domain, QString service, json::OrderedObject data) -> QCoro::Task<> {
            if (self)
                co_await self->callService(domain, service, data);
        };
        co_await _watch->initialize(std::move(handlers));
        // The state may have been destroyed during initialization; then nothing is logged.
        if (!self)
            co_return;
        logInfo(QStringLiteral("[AppState] Watch connectivity initialized"));
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error initializing watch connectivity: ") + currentError());
    }
}

QCoro::Task<> AppState::loadSettings()
{
    const Operation op = operation();
    try {
        const auto store = keepStore();
        AppSettings loaded = co_await store.first->loadSettings();
        if (op.stale())
            co_return;
        const AuthState user = liveUser();
        // This is the same ownership rule as in onSignInChanged: a home stored under another uid
        // is replaced with empty settings, and an unowned one is claimed.
        if (loaded.homeAssistantConfig() && user && !_owner->owns(user)) {
            logInfo(QStringLiteral("[AppState] The stored home belongs to another account; not using it"));
            loaded = AppSettings();
        } else if (loaded.homeAssistantConfig() && user && !_owner->uid()) {
            _owner->store(user->uid); // a home stored before its owner was recorded
        }
        setSettings(std::move(loaded));
        // _currentUser is set to the live user even when nobody is signed in, in which case
        // usableConfig stays empty.
        _currentUser = user;
        markFlags();
        notify();

        // The dashboard configuration is refreshed before connecting, so tracking starts with the
        // server's tracker entities.
        co_await refreshDashboardConfigFromServer();
        if (op.stale())
            co_return;
        if (_settings && _settings->homeAssistantConfig()) {
            // With nobody signed in, the home stays loaded. onSignInChanged connects it once its
            // owner signs in.
            if (!user)
                logInfo(QStringLiteral("[AppState] Nobody is signed in; the stored home waits for its owner"));
            else
                co_await connectToHomeAssistant();
        }
    } catch (...) {
        // Only gone() ends this, so a load error is shown even if the session has changed since.
        if (op.gone())
            co_return;
        setErrorMessage(QStringLiteral("Failed to load settings: ") + currentError());
        notify();
    }
}

// --- connection -------------------------------------------------------------

void AppState::cancelRetries()
{
    _retry->cancel();
}

QCoro::Task<> AppState::connectToHomeAssistant(bool isRetry)
{
    if (_disposed)
        co_return;
    cancelRetries(); // this attempt takes over from any retry still waiting
    // Each stale() check below ends this attempt once it has been overtaken.
    const Operation op = connectionAttempt();

    if (!usableConfig()) {
        setErrorMessage(QStringLiteral("No Home Assistant configuration found"));
        setFlag(_connectionFailed, true);
        setLoading(false);
        notify();
        co_return;
    }
    // A retry keeps the loading flag and the error message that the failed attempt left, and
    // continues the current series instead of starting a new one.
    if (!isRetry) {
        _retry->startSeries();
        setFlag(_connectionFailed, false);
        setLoading(true);
        setErrorMessage(std::nullopt);
        notify();
    }
    // Each step reads the configuration again: one that has gone (a logout) fails the attempt.
    const auto config = [this]() {
        const std::optional<HomeAssistantConfig> current = usableConfig();
        if (!current)
            throw AppError::exception(QStringLiteral("No Home Assistant configuration found"));
        return *current;
    };
    // From here on, a closing channel counts as a lost connection rather than a deliberate close.
    _closedOnPurpose = false;
    try {
        co_await _haService->connect(config());
        if (op.stale())
            co_return;
        // A channel counts once it is authenticated; one that is not within
        // its time limit, or ends before, fails the attempt.
        co_await _haService->authentication();
        if (op.stale())
            co_return;
        // A success below ends the failure itself; notifications come with the authentication.
        if (!co_await fullLoad(
                config(), op, { .endsFailure = false, .notifications = false, .watch = true, .notify = false }))
            co_return;
        // config() above succeeded, so _settings is present here.
        const DashboardConfig &dashboard = _settings->dashboardConfig();
        co_await _location->startTracking(
            config(), dashboard.inHomeTrackerEntityId(), dashboard.remoteTrackerEntityId());
        if (op.stale())
            co_return;
        co_await _messaging->registerWithHomeAssistant(config());
        if (op.stale())
            co_return;
        setLoading(false);
        setFlag(_connectionFailed, false);
        _retry->attemptSucceeded();
        setErrorMessage(std::nullopt);
        notify();
    } catch (...) {
        if (op.stale())
            co_return;
        const QString error = currentError();
        // The attempt is numbered as attempts() plus one: with attempts() at 2, the log reads
        // "Connection attempt 3 failed".
        logWarning(QStringLiteral("Connection attempt %1 failed: %2").arg(_retry->attempts() + 1).arg(error));
        retryOrGiveUp(error);
    }
}

QCoro::Task<bool> AppState::fullLoad(HomeAssistantConfig config, Operation op, FullLoadSteps steps)
{
    // The marker taken before the request is passed with the states to applyFullLoad.
    const quint64 takenAt = _entities.beginLoad();
    QList<EntityPtr> states = co_await _haService->getStates(config);
    if (op.stale())
        co_return false;
    applyFullLoad(states, takenAt);
    // Only loads that follow a shown failure end it here; see clearConnectionFailure for the
    // conditions.
    if (steps.endsFailure)
        clearConnectionFailure();
    if (steps.notifications) {
        co_await refreshNotificationsPass();
        if (op.stale())
            co_return false;
    }
    // The watch sync runs detached, so the load does not wait for it.
    if (steps.watch)
        runDetached(syncToWatch(), QStringLiteral("[AppState] Watch sync"));
    if (steps.notify)
        notify();
    co_return true;
}

void AppState::retryOrGiveUp(const QString &error)
{
    // attemptFailed gives nullopt while another try is scheduled, and that try is
    // connectToHomeAssistant(true). It gives the final message once the series is over, and then
    // the failure is shown and a way back is scheduled.
    if (const std::optional<QString> finalFailure
        = _retry->attemptFailed(error, [this]() { return connectToHomeAssistant(true); })) {
        setErrorMessage(*finalFailure);
        setFlag(_connectionFailed, true);
        setLoading(false);
        _retry->scheduleWayBack([this]() { return wayBack(); });
    } else {
        // While a retry waits, loading stays on and no failure is shown.
        setLoading(true);
    }
    notify();
}

QCoro::Task<> AppState::wayBack()
{
    if (_lifecycle->current() == AppLifecycleState::paused) {
        // The restore tries at once.
        logInfo(QStringLiteral("[AppState] Minimised: the next connection try waits for the window"));
        co_return;
    }
    logInfo(QStringLiteral("[AppState] Trying to connect to Home Assistant again"));
    co_await connectToHomeAssistant(true);
}

void AppState::onNetworkBack()
{
    // Example: after a final failure (_connectionFailed) with a usable home and no connection,
    // this connects at once. When connected, or when there is neither a failure nor a waiting
    // retry, it does nothing.
    if (_disposed || _isConnected || !homeUsable() || (!_connectionFailed && !_retry->isScheduled()))
        return;
    logInfo(QStringLiteral("[AppState] The network is back: connecting at once"));
    runDetached(connectToHomeAssistant(true), QStringLiteral("[AppState] Network back"));
}

void AppState::onConnectionLost()
{
    // Not a logout, leaving the home or disposal: the home went away (or
    // closed the channel). The retry series reconnects and loads the states
    // again; its final failure shows as any attempt's does.
    logWarning(QStringLiteral("[AppState] The connection to Home Assistant was lost; reconnecting"));
    cancelRetries(); // an attempt still under way is superseded by the series
    _retry->channelLost();
    retryOrGiveUp(QStringLiteral("The connection to Home Assistant was lost"));
}

QCoro::Task<> AppState::onConnectionStatus(bool connected)
{
    if (_disposed)
        co_return;
    const Operation op = operation();
    // A false while already disconnected only stops the refresh, without notifying.
    if (!connected && !_isConnected) {
        _autoRefresh->stop(); // a repeated false: nothing to tell
        co_return;
    }
    // lost is computed from _closedOnPurpose as it stands now. A false that follows leaveHome or
    // logout only stops the refresh.
    const bool lost = !connected && !_closedOnPurpose && homeUsable();
    setFlag(_isConnected, connected);
    // The area map and the notifications are loaded before the refresh starts. A stale return
    // skips the refresh and the notification.
    if (connected && homeUsable()) {
        _retry->channelUp();
        QHash<QString, QString> map = co_await _haService->getEntityAreaMap();
        if (op.stale())
            co_return;
        setAreaMap(std::move(map));
        co_await refreshNotificationsPass();
        if (op.stale())
            co_return;
        startAutoRefresh();
    } else {
        _autoRefresh->stop();
    }
    notify();
    // The disconnected state is notified before the reconnection series starts.
    if (lost)
        onConnectionLost();
}

void AppState::clearConnectionFailure()
{
    // Data that arrives after the channel has gone again (a load begun while
    // it was up) shows no working connection.
    if (!_connectionFailed || !_isConnected)
        return;
    logInfo(QStringLiteral("[AppState] Live data loaded; the connection failure is over"));
    _retry->stopWayBack();
    setFlag(_connectionFailed, false);
    _retry->attemptSucceeded();
    setErrorMessage(std::nullopt);
}

void AppState::startAutoRefresh()
{
    if (!_isConnected)
        return;
    QPointer<AppState> self(this);
    // The refresh holds a QPointer, so ticks after destruction do nothing.
    _autoRefresh->start([self]() -> QCoro::Task<> {
        if (self)
            co_await self->refreshCallback();
    });
}

QCoro::Task<> AppState::refreshCallback()
{
    const std::optional<HomeAssistantConfig> config = usableConfig();
    if (!_isConnected || !config)
        co_return;
    try {
        // The load uses the default steps. Its errors are only logged, so a failing refresh
        // changes no flags.
        co_await fullLoad(*config, operation(), {});
    } catch (...) {
        logWarning(QStringLiteral("[AutoRefresh] Error refreshing entities: ") + currentError());
    }
}

void AppState::handleAppLifecycleChange(AppLifecycleState state)
{
    if (_disposed)
        return;
    switch (state) {
    case AppLifecycleState::paused:
        logInfo(QStringLiteral("[AppState] App paused - pausing auto-refresh"));
        _autoRefresh->pause();
        break;
    case AppLifecycleState::resumed:
        logInfo(QStringLiteral("[AppState] App resumed - refreshing connection and data"));
        _haService->checkChannel(); // after a sleep the channel may be dead
        _autoRefresh->resume();
        // The reconnect runs detached; checkChannel comes first so that a dead channel shows as
        // disconnected.
        runDetached(reconnectAndRefresh(), QStringLiteral("[AppState] Resume"));
        break;
    case AppLifecycleState::detached:
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
        break;
    }
}

QCoro::Task<> AppState::reconnectAndRefresh()
{
    const Operation op = operation();
    logInfo(QStringLiteral("[AppState] Checking connection status..."));
    bool failed = false;
    try {
        co_await refreshDashboardConfigFromServer();
        if (op.stale())
            co_return;
        const std::optional<HomeAssistantConfig> config = usableConfig();
        if (!config)
            co_return;
        // A live channel is kept; only a dead one is connected and authenticated again.
        if (_haService->isConnected()) {
            logInfo(QStringLiteral("[AppState] WebSocket still connected"));
        } else {
            logInfo(QStringLiteral("[AppState] WebSocket disconnected, reconnecting..."));
            _closedOnPurpose = false;
            co_await _haService->connect(*config);
            if (op.stale())
                co_return;
            co_await _haService->authentication();
            if (op.stale())
                co_return;
        }
        logInfo(QStringLiteral("[AppState] Refreshing entities..."));
        // Only the watch sync is requested; the other steps keep their defaults.
        if (!co_await fullLoad(*config, op, { .watch = true }))
            co_return;
        logInfo(QStringLiteral("[AppState] Refresh complete"));
    } catch (...) {
        if (op.stale())
            co_return;
        logWarning(QStringLiteral("[AppState] Error during reconnection: ") + currentError());
        setErrorMessage(QStringLiteral("Connection lost. Reconnecting..."));
        notify();
        failed = true;
    }
    // The retry runs outside the catch block, because co_await is not allowed inside a handler.
    if (failed)
        co_await connectToHomeAssistant(true);
}

} // namespace quillane
