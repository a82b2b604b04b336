/*
 * Implements the observable application state. The constructor takes each injected service or
 * falls back to the shared one, builds the retry, dashboard-sync and settings-save helpers, and
 * subscribes to the Home Assistant client's connection, state and unit streams. Setters only
 * record in Pending which fine-grained signals are due; notify() emits those and then changed(),
 * while entity signals fire at once. Asynchronous operations take an Operation token before
 * waiting and check stale() or gone() afterwards, so a result that arrives after a logout or
 * disposal changes nothing. Settings writes pass through SettingsSaveQueue, which reports back to
 * onSettingsSaved or undoAbandonedSave.
 */
#include "app_state.h"

#include "plugin_api/build_settings.h"
#include "providers/app_state_log.h"
#include "providers/connection_retry.h"
#include "providers/optimistic_update.h"
#include "providers/settings_owner.h"
#include "services/auto_refresh_service.h"
#include "services/credential_store.h"
#include "services/firebase_service.h"
#include "services/location_service.h"
#include "services/messaging_service.h"
#include "services/network_reachability.h"
#include "services/notification_dismissal_service.h"
#include "services/notification_handler_service.h"
#include "services/preferences_store.h"
#include "services/watch_connectivity_manager.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/weather_utils.h"

#include <QCoroTimer>

#include <algorithm>

namespace quillane {

namespace {

using app_state_log::currentError;
// Short aliases for the log helpers, used throughout the file.
constexpr auto logInfo = app_state_log::info;
constexpr auto logWarning = app_state_log::warning;

// One save of the settings queue, holding the store across its wait.
QCoro::Task<> storeIn(
    std::pair<std::shared_ptr<SettingsService>, std::shared_ptr<CredentialStore>> store, AppSettings settings)
{
    // The credential store in the pair's second member is not used here; it is carried along so
    // that a SettingsService built on an owned keychain store still has that store while the save
    // waits.
    co_await store.first->saveSettings(settings);
}

} // namespace

// One flag per fine-grained signal. The setters below raise them, and notify() emits and resets
// them together.
struct AppState::Pending {
    bool settings = false;
    bool notifications = false;
    bool flags = false;
    bool areaMap = false;
    bool systems = false;
};

// --- construction ---------------------------------------------------------

AppState::AppState(QObject *parent)
    : AppState(Dependencies(), parent)
{
}

// The order of initialisation matters. _preferences must be set before the settings service and
// the owner are built on it, _apiService before _dashboardSync refers to it, and _timing and
// _sleep before _retry takes them.
AppState::AppState(Dependencies deps, QObject *parent)
    : QObject(parent)
    , _pending(std::make_unique<Pending>())
{
    _firebase = deps.firebase ? deps.firebase : &FirebaseService::instance();
    _preferences = deps.preferences ? deps.preferences : &PreferencesStore::shared();
    _haService
        = deps.makeHomeAssistantService ? deps.makeHomeAssistantService() : std::make_unique<HomeAssistantService>();
    // An explicit settings service wins. Otherwise the injected credentials are used with the
    // chosen preferences. When only preferences are injected, a keychain store owned by this state
    // is made. With nothing injected, the default SettingsService is used.
    if (deps.settingsService)
        _settingsService = std::move(deps.settingsService);
    else if (deps.credentials)
        _settingsService = std::make_unique<SettingsService>(*_preferences, *deps.credentials);
    else if (deps.preferences) {
        // The store is held as a shared_ptr so keepStore() can hand it to saves that are still
        // running after the state is gone.
        _ownedCredentials = std::make_shared<KeychainCredentialStore>();
        _settingsService = std::make_unique<SettingsService>(*_preferences, *_ownedCredentials);
    } else
        _settingsService = std::make_unique<SettingsService>();
    if (deps.apiService) {
        _apiService = std::move(deps.apiService);
    } else {
        // Without an injected API service an authentication client is required. If there is none,
        // the constructor throws, and nothing after this line is set up.
        std::shared_ptr<AccountAuthPlugin> auth = deps.auth ? deps.auth : _firebase->authClient();
        if (!auth)
            throw AppError::exception(QStringLiteral("Firebase not initialized"));
        _apiService = deps.customerServiceUrl ? std::make_unique<QuillaneApiService>(auth, *deps.customerServiceUrl)
                                              : std::make_unique<QuillaneApiService>(auth);
    }
    // The build's portal address is the fallback when none is injected.
    _managementPortalUrl = deps.managementPortalUrl.value_or(QString::fromUtf8(build::managementPortalUrl));
    _location = deps.location ? deps.location : &LocationService::instance();
    _messaging = deps.messaging ? deps.messaging : &MessagingService::instance();
    _notificationHandler
        = deps.notificationHandler ? deps.notificationHandler : &NotificationHandlerService::instance();
    _autoRefresh = deps.autoRefresh ? deps.autoRefresh : &AutoRefreshService::instance();
    _watch = deps.watch ? deps.watch : &WatchConnectivityManager::instance();
    _lifecycle = deps.lifecycle ? deps.lifecycle : &AppLifecycle::instance();
    _timing = deps.timing;
    // The default sleeper waits on the event loop. An injected one replaces it, for example to
    // return at once.
    _sleep = deps.sleep
        ? std::move(deps.sleep)
        : Sleeper([](std::chrono::milliseconds wait) -> QCoro::Task<> { co_await QCoro::sleepFor(wait); });

    _owner = std::make_unique<SettingsOwner>(*_preferences);
    // The retry helper calls markFlags() when its counters change, so connectionChanged goes out
    // at the next notify().
    _retry = std::make_unique<ConnectionRetry>(
        _sleep, _timing.retryUnit, _timing.settledChannel, [this]() { markFlags(); });
    _retry->setWayBackInterval(_timing.wayBack);
    _dashboardSync
        = std::make_unique<DashboardConfigSync>(*_apiService, *_preferences, _timing.dashboardRefreshTimeout);
    // The four callbacks are: write through storeIn with a store pair captured now, which keeps
    // the write independent of this object; accept a request only while the state is live and the
    // request's session is still current; report each result; and undo a write whose session has
    // ended.
    _saves = std::make_unique<SettingsSaveQueue>(
        [store = keepStore()](AppSettings settings) { return storeIn(store, std::move(settings)); },
        [this](quint64 session) { return !_disposed && session == _session; },
        [this](
            const SettingsSaveQueue::Request &request, std::exception_ptr error) { onSettingsSaved(request, error); },
        [this](SettingsSaveQueue::Request request) { return undoAbandonedSave(std::move(request)); });

    // Both services get a raw pointer to the client. dispose() clears it only where it still
    // points at this client.
    _location->setHomeAssistantService(_haService.get());
    _notificationHandler->setHomeAssistantService(_haService.get());

    // The client's two streams are followed from the start, also by a state
    // that starts nothing by itself.
    connect(_haService.get(), &HomeAssistantService::connectionStatus, this, [this](bool connected) {
        // The handler is started without being awaited; the text labels the detached task.
        runDetached(onConnectionStatus(connected), QStringLiteral("[AppState] Connection status"));
    });
    // Events still queued when the home was left (a logout, another account)
    // belong to no home in use: they are dropped.
    connect(_haService.get(), &HomeAssistantService::stateUpdates, this, [this](const EntityPtr &entity) {
        // The homeInUse() check drops the event rather than adding it to the list.
        if (homeInUse())
            handleStateUpdate(entity);
    });
    // The client keeps the unit of the last server it reached; only the home in
    // use has a unit here, so one left from a home that was left never shows.
    const auto followTemperatureUnit = [this]() {
        // For example, after logout homeInUse() is false, so the fallback unit is used even though
        // the client still reports the last server's unit.
        const QString unit = homeInUse() ? _haService->temperatureUnit() : fallbackTemperatureUnit.toString();
        // An unchanged unit sends no signal.
        if (unit == _temperatureUnit)
            return;
        _temperatureUnit = unit;
        Q_EMIT temperatureUnitChanged();
    };
    // Computed once here because _temperatureUnit starts empty and would otherwise stay so until
    // the first trigger.
    followTemperatureUnit();
    connect(_haService.get(), &HomeAssistantService::temperatureUnitChanged, this, followTemperatureUnit);
    // Settings and connection changes can change whether a home is in use, so the unit is worked
    // out again after them.
    connect(this, &AppState::settingsChanged, this, followTemperatureUnit);
    connect(this, &AppState::connectionChanged, this, followTemperatureUnit); // the current user among them

    // With startUp false the constructor stops here: no network or lifecycle listener, no
    // initialisation tasks, no sign-in following.
    if (!deps.startUp)
        return;
    connect(deps.network ? deps.network : &NetworkReachability::instance(), &NetworkReachability::cameBack, this,
        &AppState::onNetworkBack);
    setupLifecycleListener();
    // Set before initialize() starts, so isStartingUp() is already true while it runs.
    _startingUp = true;
    runDetached(initialize(), QStringLiteral("[AppState] Start-up"));
    runDetached(initializeNotificationHandler(), QStringLiteral("[AppState] Notification handler"));
    runDetached(initializeDismissalService(), QStringLiteral("[AppState] Dismissal service"));
    runDetached(initializeWatchConnectivity(), QStringLiteral("[AppState] Watch connectivity"));
    followSignIn();
}

// Disposal also runs from the destructor, unless it was already done explicitly.
AppState::~AppState()
{
    if (!_disposed)
        dispose();
}

// Repeated calls do nothing.
void AppState::dispose()
{
    if (_disposed)
        return;
    // Set first, so notify() and the callbacks reached during teardown do nothing.
    _disposed = true;
    // Bumping the session makes every outstanding Operation stale.
    endSession();
    _autoRefresh->dispose();
    // Set before the client is disposed, so the channel it closes is not treated as a lost
    // connection.
    _closedOnPurpose = true;
    _haService->dispose();
    _location->stopTracking();
    // Another owner may have handed the service its own client since; that one is left in place.
    if (_location->homeAssistantService() == _haService.get())
        _location->setHomeAssistantService(nullptr);
    if (_notificationHandler->homeAssistantService() == _haService.get())
        _notificationHandler->setHomeAssistantService(nullptr);
    // std::exchange leaves _lifecycleConnection empty after disconnecting it.
    disconnect(std::exchange(_lifecycleConnection, {}));
    _signInStream.reset();
}

// Every Operation taken before the increment compares unequal from now on. For example, a token
// taken at session 3 is stale once a logout makes the session 4.
void AppState::endSession()
{
    ++_session;
    cancelRetries();
    _dashboardSync->localChangesDropped();
}

// A connection-attempt token is also stale once the retry helper no longer counts its generation
// as current.
bool AppState::Operation::stale() const
{
    return gone() || _session != _state->_session || (_attempt && !_state->_retry->isCurrent(*_attempt));
}

AppState::Operation AppState::operation() const
{
    Operation op;
    // The const_cast lets this const method return a token that holds a non-const pointer. The
    // QPointer becomes null if the state is destroyed, which gone() detects.
    op._state = const_cast<AppState *>(this);
    op._session = _session;
    return op;
}

AppState::Operation AppState::connectionAttempt() const
{
    Operation op = operation();
    // Records the retry generation current now, for the extra check in stale().
    op._attempt = _retry->generation();
    return op;
}

void AppState::setupLifecycleListener()
{
    // The connection is kept so dispose() can cut it.
    _lifecycleConnection = connect(_lifecycle, &AppLifecycle::changed, this, &AppState::handleAppLifecycleChange);
}

std::pair<std::shared_ptr<SettingsService>, std::shared_ptr<CredentialStore>> AppState::keepStore() const
{
    // Copies of both shared pointers, which keep the stores alive for whoever holds the pair.
    return { _settingsService, _ownedCredentials };
}

// --- notification ----------------------------------------------------------

void AppState::notify()
{
    // After disposal nothing is emitted, and the pending flags stay as they are.
    if (_disposed)
        return;
    // The flags are taken and reset before emitting. A slot that marks a flag during emission is
    // therefore delivered at the next notify() and not lost.
    const Pending pending = std::exchange(*_pending, Pending());
    if (pending.settings)
        Q_EMIT settingsChanged();
    if (pending.notifications)
        Q_EMIT notificationsChanged();
    if (pending.flags)
        Q_EMIT connectionChanged();
    if (pending.areaMap)
        Q_EMIT areaMapChanged();
    if (pending.systems)
        Q_EMIT systemsChanged();
    // changed() goes out at every point, even with no flags raised.
    Q_EMIT changed();
}

void AppState::markFlags()
{
    _pending->flags = true;
}

void AppState::setErrorMessage(std::optional<QString> message)
{
    // Each of these setters marks the flags only when the value really changes.
    if (_errorMessage != message) {
        _errorMessage = std::move(message);
        markFlags();
    }
}

void AppState::setLoading(bool loading)
{
    if (_isLoading != loading) {
        _isLoading = loading;
        markFlags();
    }
}

void AppState::setFlag(bool &field, bool value)
{
    if (field != value) {
        field = value;
        markFlags();
    }
}

void AppState::setAttempts(int attempts)
{
    _retry->setAttempts(attempts); // marks the flags when it changed
}

int AppState::connectionAttempts() const
{
    return _retry->attempts();
}

bool AppState::hasScheduledRetry() const
{
    return _retry->isScheduled();
}

bool AppState::hasScheduledWayBack() const
{
    return _retry->isWayBackScheduled();
}

// Unlike the flag setters, settings are marked as changed even when equal to the old value.
void AppState::setSettings(std::optional<AppSettings> settings)
{
    _settings = std::move(settings);
    _pending->settings = true;
}

void AppState::setAreaMap(QHash<QString, QString> map)
{
    _entityAreaMap = std::move(map);
    _pending->areaMap = true;
}

void AppState::setSystems(QList<SystemListItem> systems)
{
    _systems = std::move(systems);
    _pending->systems = true;
}

void AppState::setNotificationList(QList<AppNotification> notifications)
{
    // Notifications are marked as due unconditionally.
    _notifications.replaceAll(std::move(notifications));
    _pending->notifications = true;
}

// --- entities --------------------------------------------------------------

EntityPtr AppState::entity(const QString &entityId) const
{
    return _entities.find(entityId);
}

qsizetype AppState::indexOf(const QString &entityId) const
{
    return _entities.indexOf(entityId);
}

void AppState::replaceEntities(QList<EntityPtr> entities)
{
    // Entity signals go out immediately, unlike the pending ones, so a model can keep its rows in
    // step with the list.
    _entities.replaceAll(std::move(entities));
    if (!_disposed)
        Q_EMIT entityListReset();
}

void AppState::applyFullLoad(const QList<EntityPtr> &states, quint64 takenAt)
{
    // Excluded domains are filtered out first. applyLoad refuses a load taken earlier than the one
    // already shown.
    if (!_entities.applyLoad(EntityList::withoutExcludedDomains(states), takenAt)) {
        logInfo(QStringLiteral("[AppState] Dropped a full load older than the one shown"));
        return;
    }
    if (!_disposed)
        Q_EMIT entityListReset();
}

void AppState::emitEntityChanged(const QString &entityId)
{
    if (!_disposed)
        Q_EMIT entitiesChanged(QStringList { entityId });
}

// An id that is not listed gives none and changes nothing. Otherwise the entity is replaced by the
// state optimistic::entityAfter predicts, and the returned change number lets that change be
// undone later.
std::optional<quint64> AppState::applyOptimisticUpdate(
    const QString &entityId, const QString &service, const json::OrderedObject &data)
{
    const qsizetype index = indexOf(entityId);
    if (index < 0)
        return std::nullopt;
    const quint64 change
        = _entities.applyOptimistic(index, optimistic::entityAfter(*_entities.all().at(index), service, data));
    emitEntityChanged(entityId);
    notify();
    return change;
}

void AppState::undoOptimisticUpdate(const QString &entityId, quint64 change)
{
    // Only a non-negative result from undoOptimistic leads to entitiesChanged.
    if (_entities.undoOptimistic(entityId, change) >= 0)
        emitEntityChanged(entityId);
}

void AppState::handleStateUpdate(const EntityPtr &entity)
{
    // A null entity is ignored.
    if (_disposed || !entity)
        return;
    const QString id = entity->entityId();
    // A known id is replaced in place and reported as changed. An unknown one is appended and
    // reported as added.
    if (_entities.putFromServer(entity) == EntityList::Put::replaced)
        emitEntityChanged(id);
    else if (!_disposed)
        Q_EMIT entitiesAdded(QStringList { id });
    // Without a watch (always on this desktop) a favourite's change costs what any change costs.
    if (_watch->isActivated() && _settings && _settings->dashboardConfig().favoriteEntityIds().contains(id))
        runDetached(syncToWatch(), QStringLiteral("[AppState] Watch sync"));
    notify();
}

void AppState::applyStateUpdate(EntityPtr entity)
{
    handleStateUpdate(entity);
}

// --- service calls ----------------------------------------------------------

QCoro::Task<> AppState::callService(QString domain, QString service, json::OrderedObject serviceData)
{
    // The outcome is discarded.
    co_await callServiceForOutcome(std::move(domain), std::move(service), std::move(serviceData));
}

QCoro::Task<ServiceCallOutcome> AppState::callServiceForOutcome(
    QString domain, QString service, json::OrderedObject serviceData)
{
    // Without a usable configuration nothing is sent and no optimistic change is made; the kind
    // stays notSent.
    const std::optional<HomeAssistantConfig> config = usableConfig();
    if (_disposed || !config)
        co_return ServiceCallOutcome {};
    const Operation op = operation();
    // Only a single string entity_id gets an optimistic change. Other forms, such as a list of
    // ids, are sent unchanged.
    const QJsonValue entityId = serviceData.value(QStringLiteral("entity_id")).toQJsonValue();
    std::optional<quint64> change;
    if (entityId.isString())
        change = applyOptimisticUpdate(entityId.toString(), service, serviceData);
    try {
        // The WebSocket is used while authenticated; otherwise the call goes over REST with the
        // stored configuration.
        if (_isConnected)
            co_await _haService->callServiceWs(domain, service, serviceData);
        else
            co_await _haService->callService(*config, domain, service, serviceData);
    } catch (...) {
        const QString error = currentError();
        ServiceCallOutcome outcome { ServiceCallOutcome::Kind::failed,
            QStringLiteral("Failed to call service: ") + error };
        logWarning(QStringLiteral("[AppState] Service call %1.%2 failed: %3").arg(domain, service, error));
        // A call sent for a home that has since been left (a logout, another
        // account) says nothing about the state of today's home.
        if (!op.stale()) {
            // What the call was expected to do did not happen: back to the server's state.
            if (change)
                undoOptimisticUpdate(entityId.toString(), *change);
            // The same text is returned in the outcome as its failure.
            setErrorMessage(outcome.failure);
            notify();
        }
        co_return outcome;
    }
    // The optimistic change stays in place until server events overwrite it.
    co_return ServiceCallOutcome { ServiceCallOutcome::Kind::succeeded, QString() };
}

// --- settings and favourites ------------------------------------------------

void AppState::toggleFavorite(const QString &entityId)
{
    // Both tasks are started detached, and neither waits for the other.
    if (_disposed || !_settings)
        return;
    // The callback toggles the id: it is removed where present and appended at the end otherwise.
    runDetached(updateDashboard([entityId](const DashboardConfig &dashboard) {
        QStringList favorites = dashboard.favoriteEntityIds();
        const qsizetype at = favorites.indexOf(entityId);
        if (at >= 0)
            favorites.removeAt(at);
        else
            favorites.append(entityId);
        return dashboard.copyWith({ .favoriteEntityIds = favorites });
    }),
        QStringLiteral("[AppState] Favourite"));
    runDetached(syncToWatch(), QStringLiteral("[AppState] Watch sync"));
}

QCoro::Task<> AppState::updateDashboard(std::function<DashboardConfig(const DashboardConfig &)> change)
{
    if (_disposed || !_settings)
        co_return;
    // Built on the settings the last queued save will publish, so a change made
    // while an earlier one is still being saved keeps that one.
    const AppSettings &base = _saves->latest() ? *_saves->latest() : *_settings;
    co_await saveSettings(base.copyWith(change(base.dashboardConfig())));
}

QCoro::Task<> AppState::saveSettings(AppSettings settings)
{
    co_await storeSettings(std::move(settings), false);
}

QCoro::Task<bool> AppState::storeSettings(AppSettings settings, bool fromServer)
{
    // A disposed state stores nothing and reports false.
    if (_disposed)
        co_return false;
    // Only local changes get a number from the dashboard sync. Server refreshes pass none, and
    // onSettingsSaved uses that to choose its path.
    const std::optional<quint64> localChange
        = fromServer ? std::nullopt : std::optional<quint64>(_dashboardSync->localChangeBegun());
    // The signed-in account's uid is recorded so undoAbandonedSave can later tell whether that
    // account still owns the stored home.
    const AuthState account = liveUser();
    // A named request: GCC 12 destroys a temporary inside a co_await expression twice.
    SettingsSaveQueue::Request request {
        .settings = std::move(settings),
        .session = _session,
        .localChange = localChange,
        .account = account ? std::optional<QString>(account->uid) : std::nullopt,
    };
    co_return co_await _saves->save(std::move(request));
}

void AppState::onSettingsSaved(const SettingsSaveQueue::Request &request, std::exception_ptr error)
{
    // Server-refresh path: a failure is only logged and sets no error message.
    if (!request.localChange) {
        if (error) {
            logWarning(QStringLiteral("[AppState] Error refreshing dashboard config: ") + errorText(error));
            return;
        }
        setSettings(request.settings);
        notify();
        return;
    }
    if (error) {
        // Local path: the sync is told the change failed, and the error is shown to the user.
        _dashboardSync->localChangeFailed(*request.localChange);
        // Without any keyring the access token cannot be kept at all (and is
        // never written anywhere else): that is said in plain words.
        setErrorMessage(NoKeyringError::matches(error)
                ? QStringLiteral("No system keyring is available to keep the Home Assistant access")
                : QStringLiteral("Failed to save settings: ") + errorText(error));
        notify();
        return;
    }
    // Settings are published first, then handed to the sync together with their online account,
    // which may be none.
    setSettings(request.settings);
    notify();
    _dashboardSync->localChangeStored(
        *request.localChange, onlineAccount(request.settings), request.settings.dashboardConfig());
}

QCoro::Task<> AppState::undoAbandonedSave(SettingsSaveQueue::Request request)
{
    // The account this save was for has gone while it wrote (signed out, or
    // another one signed in). A home left on disk without that account as its
    // owner would be taken by whoever signs in next: it is removed again. The
    // owner's own home stays for the owner, as when a sign-in ends.
    if (!request.settings.homeAssistantConfig() || (request.account && _owner->uid() == request.account))
        co_return;
    logInfo(QStringLiteral("[AppState] The account of a settings save has gone; removing what it stored"));
    try {
        // The pair is kept so the stores outlive this state across the wait.
        const auto store = keepStore();
        co_await store.first->clearSettings();
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error removing the settings of a gone account: ") + currentError());
    }
}

std::optional<DashboardConfigSync::Account> AppState::onlineAccount(const AppSettings &settings) const
{
    // There is no online account without a system id, a current user, or a non-empty email.
    if (!settings.systemId() || !_currentUser || _currentUser->email.isEmpty())
        return std::nullopt;
    return DashboardConfigSync::Account { *settings.systemId(), _currentUser->email };
}

QCoro::Task<> AppState::refreshDashboardConfigFromServer()
{
    const std::optional<DashboardConfigSync::Account> account = _settings ? onlineAccount(*_settings) : std::nullopt;
    if (_disposed || !account)
        co_return;
    const Operation op = operation();
    const auto stale = [op]() { return op.stale(); };
    // A local change asked for after this point, or still on its way online, is newer than the service's copy.
    const quint64 mark = _dashboardSync->mark();
    try {
        const std::optional<DashboardConfig> server
            = co_await _dashboardSync->fetch(*account, _settings->dashboardConfig(), stale);
        // The server copy is dropped if the operation went stale, no copy came back, the settings
        // were cleared, or a newer local change exists.
        if (op.stale() || !server || !_settings || !_dashboardSync->serviceCopyMayReplace(mark))
            co_return;
        // Equal JSON texts mean there is nothing to store.
        if (_settings->dashboardConfig().toJson().toJsonText() == server->toJson().toJsonText())
            co_return;
        // Passing true skips the local-change bookkeeping and keeps error messages out of the
        // user's view.
        co_await storeSettings(_settings->copyWith(*server), true);
    } catch (...) {
        // Errors from a session that has already ended are dropped silently.
        if (op.stale())
            co_return;
        logWarning(QStringLiteral("[AppState] Error refreshing dashboard config: ") + currentError());
    }
}

// --- watch --------------------------------------------------------------------

QCoro::Task<> AppState::syncToWatch()
{
    const std::optional<HomeAssistantConfig> config = usableConfig();
    if (_disposed || !config)
        co_return;
    const QStringList favorites = _settings->dashboardConfig().favoriteEntityIds();
    // The favourites in entity-list order, found through the index.
    QList<qsizetype> positions;
    for (const QString &id : favorites) {
        const qsizetype at = indexOf(id);
        if (at >= 0)
            positions.append(at);
    }
    // Sorting and deduplicating positions yields list order. For example, favourites [c, a, c] at
    // positions [5, 2, 5] become [2, 5]; the favourites list itself is still passed in its own
    // order.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<EntityPtr> favoriteEntities;
    for (qsizetype at : positions)
        favoriteEntities.append(_entities.all().at(at));
    co_await _watch->syncToWatch(config->token,
        WatchConnectivityManager::favoriteEntityObjects(favoriteEntities, favorites), favorites, config->url);
}

// --- notifications --------------------------------------------------------------

QCoro::Task<> AppState::refreshNotificationsPass()
{
    // When not connected, nothing is fetched, and the caller still notifies.
    if (!_isConnected) {
        logInfo(QStringLiteral("[Notifications] Skipping refresh - not connected"));
        co_return;
    }
    const Operation op = operation();
    QList<QJsonObject> objects;
    try {
        logInfo(QStringLiteral("[Notifications] Fetching persistent notifications from HA..."));
        objects = co_await _haService->getPersistentNotifications();
        logInfo(QStringLiteral("[Notifications] Received %1 notifications from HA").arg(objects.size()));
    } catch (...) {
        logWarning(QStringLiteral("[Notifications] Error refreshing notifications: ") + currentError());
        co_return;
    }
    // A result that arrives after the session ended is dropped.
    if (op.stale())
        co_return;
    // The merge runs without a wait, against the list as it is now.
    bool changed = false;
    // Before the dismissal service exists, no notification counts as dismissed.
    const int added = _notifications.merge(
        objects, [this](const QString &id) { return _dismissalService && _dismissalService->isDismissed(id); },
        changed);
    // Notifications are marked as due only when the merge changed the list.
    if (changed)
        _pending->notifications = true;
    logInfo(QStringLiteral("[Notifications] Refresh complete: %1 new, %2 total")
                .arg(added)
                .arg(_notifications.all().size()));
}

// Only gone() is checked, not stale(): the notification list belongs to no session, so a session
// ending during the pass still lets the notify run.
QCoro::Task<> AppState::refreshNotifications()
{
    if (_disposed)
        co_return;
    const Operation op = operation();
    co_await refreshNotificationsPass();
    if (op.gone())
        co_return;
    notify();
}

QCoro::Task<> AppState::dismissNotification(AppNotification notification)
{
    if (_disposed)
        co_return;
    const Operation op = operation();
    // Without a dismissal service the item is still removed locally, but the dismissal is not
    // remembered.
    if (_dismissalService)
        co_await _dismissalService->dismissNotification(notification.id());
    if (op.gone())
        co_return;
    _notifications.remove(notification.id());
    _pending->notifications = true;
    notify();
}

QCoro::Task<> AppState::clearNotifications()
{
    if (_disposed)
        co_return;
    const Operation op = operation();
    // The ids are captured before any wait, so only those present now are dismissed by id.
    const QStringList ids = _notifications.ids();
    // With no service or an empty list the list is simply cleared. Otherwise each wait is followed
    // by a gone() check.
    if (_dismissalService && !ids.isEmpty()) {
        co_await _dismissalService->dismissNotifications(ids);
        if (op.gone())
            co_return;
        co_await _dismissalService->dismissAll();
        if (op.gone())
            co_return;
    }
    _notifications.clear();
    _pending->notifications = true;
    notify();
}

// --- seeding ----------------------------------------------------------------------

void AppState::setSettingsForTesting(std::optional<AppSettings> settings)
{
    setSettings(std::move(settings));
    // The current user is taken from the live sign-in.
    _currentUser = liveUser();
    notify();
}

void AppState::setEntitiesForTesting(QList<EntityPtr> entities)
{
    replaceEntities(std::move(entities));
    notify();
}

void AppState::setEntityAreaMapForTesting(QHash<QString, QString> map)
{
    setAreaMap(std::move(map));
    notify();
}

void AppState::setNotificationsForTesting(QList<AppNotification> notifications)
{
    setNotificationList(std::move(notifications));
    notify();
}

void AppState::setSystemsForTesting(QList<SystemListItem> systems)
{
    setSystems(std::move(systems));
    notify();
}

void AppState::setFlagsForTesting(const Flags &flags)
{
    // Each setter marks the flags only on a change; the single notify() at the end emits
    // connectionChanged at most once.
    setLoading(flags.isLoading);
    setFlag(_isConnected, flags.isConnected);
    setFlag(_connectionFailed, flags.connectionFailed);
    setFlag(_needsSystemSelection, flags.needsSystemSelection);
    setFlag(_autoConfigAttempted, flags.autoConfigAttempted);
    setAttempts(flags.connectionAttempts);
    setErrorMessage(flags.errorMessage);
    notify();
}

} // namespace quillane
