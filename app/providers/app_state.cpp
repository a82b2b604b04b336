#include "app_state.h"

#include "plugin_api/build_settings.h"
#include "services/auto_refresh_service.h"
#include "services/credential_store.h"
#include "services/firebase_service.h"
#include "services/home_assistant_service.h"
#include "services/location_service.h"
#include "services/messaging_service.h"
#include "services/notification_dismissal_service.h"
#include "services/notification_handler_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "services/watch_connectivity_manager.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/logging.h"
#include "utils/time_limit.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace quillane {

namespace {

// The preference that names the account which configured the stored home.
const QString settingsOwnerKey = QStringLiteral("app_settings_owner");
// Set while a local dashboard change has not been accepted by the customer service.
const QString dashboardUnsyncedKey = QStringLiteral("app_settings_dashboard_unsynced");

constexpr int maxFailedAttempts = 5;
constexpr qsizetype maxNotifications = 50;

void logInfo(const QString &line)
{
    logging::info(lcCore, line);
}

void logWarning(const QString &line)
{
    logging::warning(lcCore, line);
}

QString currentError()
{
    return errorText(std::current_exception());
}

// Forwards the application's state changes (a QGuiApplication's
// applicationStateChanged, looked up at run time so the core needs no GUI
// library) to the application state.
class AppLifecycleObserver : public QObject {
    Q_OBJECT
public:
    AppLifecycleObserver(std::function<void(AppLifecycleState)> forward, QObject *parent)
        : QObject(parent)
        , _forward(std::move(forward))
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        const int signalIndex = app->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)");
        const int slotIndex = metaObject()->indexOfSlot("onApplicationStateChanged(Qt::ApplicationState)");
        if (signalIndex >= 0 && slotIndex >= 0)
            connect(app, app->metaObject()->method(signalIndex), this, metaObject()->method(slotIndex));
    }

public Q_SLOTS:
    void onApplicationStateChanged(Qt::ApplicationState state)
    {
        switch (state) {
        case Qt::ApplicationActive:
            _forward(AppLifecycleState::resumed);
            break;
        case Qt::ApplicationInactive:
            _forward(AppLifecycleState::inactive);
            break;
        case Qt::ApplicationHidden:
            _forward(AppLifecycleState::hidden);
            break;
        case Qt::ApplicationSuspended:
            _forward(AppLifecycleState::paused);
            break;
        }
    }

private:
    std::function<void(AppLifecycleState)> _forward;
};

} // namespace

struct AppState::Pending {
    bool settings = false;
    bool notifications = false;
    bool flags = false;
    bool areaMap = false;
    bool systems = false;
};

struct AppState::SaveRequest {
    AppSettings settings;
    quint64 session = 0;
    bool fromServer = false; // the customer service's dashboard: no online save, failures only logged
    Completion<bool> done;
};

// --- construction ---------------------------------------------------------

AppState::AppState(QObject *parent)
    : AppState(Dependencies(), parent)
{
}

AppState::AppState(Dependencies deps, QObject *parent)
    : QObject(parent)
    , _pending(std::make_unique<Pending>())
{
    _firebase = deps.firebase ? deps.firebase : &FirebaseService::instance();
    _preferences = deps.preferences ? deps.preferences : &PreferencesStore::shared();
    _haService
        = deps.makeHomeAssistantService ? deps.makeHomeAssistantService() : std::make_unique<HomeAssistantService>();
    if (deps.settingsService)
        _settingsService = std::move(deps.settingsService);
    else if (deps.credentials)
        _settingsService = std::make_unique<SettingsService>(*_preferences, *deps.credentials);
    else if (deps.preferences) {
        _ownedCredentials = std::make_shared<KeychainCredentialStore>();
        _settingsService = std::make_unique<SettingsService>(*_preferences, *_ownedCredentials);
    } else
        _settingsService = std::make_unique<SettingsService>();
    if (deps.apiService) {
        _apiService = std::move(deps.apiService);
    } else {
        std::shared_ptr<AccountAuthPlugin> auth = deps.auth ? deps.auth : _firebase->authClient();
        if (!auth)
            throw AppError::exception(QStringLiteral("Firebase not initialized"));
        _apiService = deps.customerServiceUrl ? std::make_unique<QuillaneApiService>(auth, *deps.customerServiceUrl)
                                              : std::make_unique<QuillaneApiService>(auth);
    }
    _managementPortalUrl = deps.managementPortalUrl.value_or(QString::fromUtf8(build::managementPortalUrl));
    _location = deps.location ? deps.location : &LocationService::instance();
    _messaging = deps.messaging ? deps.messaging : &MessagingService::instance();
    _notificationHandler
        = deps.notificationHandler ? deps.notificationHandler : &NotificationHandlerService::instance();
    _autoRefresh = deps.autoRefresh ? deps.autoRefresh : &AutoRefreshService::instance();
    _watch = deps.watch ? deps.watch : &WatchConnectivityManager::instance();
    _timing = deps.timing;
    _sleep = deps.sleep
        ? std::move(deps.sleep)
        : Sleeper([](std::chrono::milliseconds wait) -> QCoro::Task<> { co_await QCoro::sleepFor(wait); });

    _location->setHomeAssistantService(_haService.get());
    _notificationHandler->setHomeAssistantService(_haService.get());

    // The client's two streams are followed from the start, also by a state
    // that starts nothing by itself.
    connect(_haService.get(), &HomeAssistantService::connectionStatus, this, [this](bool connected) {
        runDetached(onConnectionStatus(connected), QStringLiteral("[AppState] Connection status"));
    });
    connect(_haService.get(), &HomeAssistantService::stateUpdates, this,
        [this](const EntityPtr &entity) { handleStateUpdate(entity); });

    if (!deps.startUp)
        return;
    setupLifecycleListener();
    _startingUp = true;
    runDetached(initialize(), QStringLiteral("[AppState] Start-up"));
    runDetached(initializeNotificationHandler(), QStringLiteral("[AppState] Notification handler"));
    runDetached(initializeDismissalService(), QStringLiteral("[AppState] Dismissal service"));
    runDetached(initializeWatchConnectivity(), QStringLiteral("[AppState] Watch connectivity"));
    followSignIn();
}

AppState::~AppState()
{
    if (!_disposed)
        dispose();
    for (const std::shared_ptr<SaveRequest> &request : std::as_const(_saveQueue))
        request->done.complete(false);
    for (Completion<bool> &waiter : _idleWaiters)
        waiter.complete(false);
}

void AppState::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    cancelRetries();
    ++_session;
    _autoRefresh->dispose();
    _haService->dispose();
    _location->stopTracking();
    if (_location->homeAssistantService() == _haService.get())
        _location->setHomeAssistantService(nullptr);
    if (_notificationHandler->homeAssistantService() == _haService.get())
        _notificationHandler->setHomeAssistantService(nullptr);
    delete std::exchange(_lifecycleObserver, nullptr);
    delete std::exchange(_signInStream, nullptr);
}

void AppState::setupLifecycleListener()
{
    _lifecycleObserver
        = new AppLifecycleObserver([this](AppLifecycleState state) { handleAppLifecycleChange(state); }, this);
}

std::pair<std::shared_ptr<SettingsService>, std::shared_ptr<CredentialStore>> AppState::keepStore() const
{
    return { _settingsService, _ownedCredentials };
}

// --- notification ----------------------------------------------------------

void AppState::notify()
{
    if (_disposed)
        return;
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
    Q_EMIT changed();
}

void AppState::markFlags()
{
    _pending->flags = true;
}

void AppState::setErrorMessage(std::optional<QString> message)
{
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
    if (_connectionAttempts != attempts) {
        _connectionAttempts = attempts;
        markFlags();
    }
}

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

void AppState::setNotificationList(QList<AppNotification> notifications)
{
    _notifications = std::move(notifications);
    _pending->notifications = true;
}

// --- entities --------------------------------------------------------------

EntityPtr AppState::entity(const QString &entityId) const
{
    const qsizetype index = indexOf(entityId);
    return index < 0 ? nullptr : _entities.at(index);
}

qsizetype AppState::indexOf(const QString &entityId) const
{
    return _index.value(entityId, -1);
}

void AppState::replaceEntities(QList<EntityPtr> entities)
{
    _entities = std::move(entities);
    rebuildIndex();
    if (!_disposed)
        Q_EMIT entityListReset();
}

void AppState::rebuildIndex()
{
    _index.clear();
    _index.reserve(_entities.size());
    for (qsizetype i = 0; i < _entities.size(); ++i)
        if (!_index.contains(_entities.at(i)->entityId()))
            _index.insert(_entities.at(i)->entityId(), i); // the first occurrence
}

void AppState::replaceEntityAt(qsizetype index, EntityPtr entity)
{
    const QString id = entity->entityId();
    _entities[index] = std::move(entity);
    if (!_disposed)
        Q_EMIT entitiesChanged(QStringList { id });
}

void AppState::appendEntity(EntityPtr entity)
{
    const QString id = entity->entityId();
    _index.insert(id, _entities.size());
    _entities.append(std::move(entity));
    if (!_disposed)
        Q_EMIT entitiesAdded(QStringList { id });
}

const QStringList &AppState::excludedDomains()
{
    static const QStringList domains { QStringLiteral("ai_task"), QStringLiteral("assist_satellite"),
        QStringLiteral("calendar"), QStringLiteral("event"), QStringLiteral("input_boolean"),
        QStringLiteral("input_select"), QStringLiteral("number"), QStringLiteral("person"), QStringLiteral("remote"),
        QStringLiteral("schedule"), QStringLiteral("select"), QStringLiteral("stt"), QStringLiteral("sun"),
        QStringLiteral("tts"), QStringLiteral("update"), QStringLiteral("wake_word"), QStringLiteral("weather"),
        QStringLiteral("zone") };
    return domains;
}

QList<EntityPtr> AppState::filterExcludedDomains(const QList<EntityPtr> &entities)
{
    static const QSet<QString> excluded(excludedDomains().begin(), excludedDomains().end());
    QList<EntityPtr> kept;
    kept.reserve(entities.size());
    for (const EntityPtr &entity : entities) {
        const QString &id = entity->entityId();
        const qsizetype dot = id.indexOf(QLatin1Char('.'));
        if (!excluded.contains(dot < 0 ? id : id.left(dot)))
            kept.append(entity);
    }
    return kept;
}

QString AppState::optimisticState(const QString &service, const QString &currentState)
{
    static const QHash<QString, QString> fixed {
        { QStringLiteral("turn_on"), QStringLiteral("on") },
        { QStringLiteral("turn_off"), QStringLiteral("off") },
        { QStringLiteral("lock"), QStringLiteral("locked") },
        { QStringLiteral("unlock"), QStringLiteral("unlocked") },
        { QStringLiteral("media_play"), QStringLiteral("playing") },
        { QStringLiteral("media_pause"), QStringLiteral("paused") },
        { QStringLiteral("start"), QStringLiteral("cleaning") },
        { QStringLiteral("pause"), QStringLiteral("paused") },
        { QStringLiteral("stop"), QStringLiteral("idle") },
        { QStringLiteral("return_to_base"), QStringLiteral("returning") },
        { QStringLiteral("alarm_arm_home"), QStringLiteral("armed_home") },
        { QStringLiteral("alarm_arm_away"), QStringLiteral("armed_away") },
        { QStringLiteral("alarm_disarm"), QStringLiteral("disarmed") },
    };
    if (service == QLatin1String("toggle"))
        return currentState == QLatin1String("on") ? QStringLiteral("off") : QStringLiteral("on");
    if (service == QLatin1String("media_play_pause"))
        return currentState == QLatin1String("playing") ? QStringLiteral("paused") : QStringLiteral("playing");
    return fixed.value(service, currentState);
}

void AppState::applyOptimisticUpdate(const QString &entityId, const QString &service, const json::OrderedObject &data)
{
    const qsizetype index = indexOf(entityId);
    if (index < 0)
        return;
    const EntityPtr &current = _entities.at(index);
    QJsonObject attributes = current->attributes();
    for (const QString &key :
        { QStringLiteral("brightness"), QStringLiteral("temperature"), QStringLiteral("volume_level"),
            QStringLiteral("hs_color"), QStringLiteral("color_temp_kelvin"), QStringLiteral("color_temp") }) {
        if (data.contains(key))
            attributes.insert(key, data.value(key).toQJsonValue());
    }
    replaceEntityAt(index, current->copyWith(attributes, optimisticState(service, current->state())));
    notify();
}

void AppState::handleStateUpdate(const EntityPtr &entity)
{
    if (_disposed || !entity)
        return;
    const qsizetype index = indexOf(entity->entityId());
    if (index >= 0)
        replaceEntityAt(index, entity);
    else
        appendEntity(entity);
    if (_settings && _settings->dashboardConfig().favoriteEntityIds().contains(entity->entityId()))
        runDetached(syncToWatch(), QStringLiteral("[AppState] Watch sync"));
    notify();
}

void AppState::applyStateUpdate(EntityPtr entity)
{
    handleStateUpdate(entity);
}

// --- the account and the stored home --------------------------------------

AuthState AppState::liveUser() const
{
    return _firebase->currentUser();
}

std::optional<QString> AppState::liveEmail() const
{
    const AuthState user = liveUser();
    if (!user || user->email.isEmpty())
        return std::nullopt;
    return user->email;
}

std::optional<QString> AppState::storedOwner() const
{
    try {
        return _preferences->getString(settingsOwnerKey);
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Unreadable settings owner: ") + currentError());
        return QString(); // nobody can claim an unreadable owner
    }
}

void AppState::storeOwner(const std::optional<QString> &uid)
{
    try {
        if (uid)
            _preferences->setString(settingsOwnerKey, *uid);
        else
            _preferences->remove(settingsOwnerKey);
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error storing the settings owner: ") + currentError());
    }
}

bool AppState::dashboardUnsynced() const
{
    const QJsonValue value = _preferences->value(dashboardUnsyncedKey);
    return value.isBool() && value.toBool();
}

void AppState::setDashboardUnsynced(bool unsynced)
{
    try {
        if (unsynced)
            _preferences->setBool(dashboardUnsyncedKey, true);
        else
            _preferences->remove(dashboardUnsyncedKey);
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error storing the dashboard sync flag: ") + currentError());
    }
}

bool AppState::ownedBy(const AuthState &user) const
{
    if (!user)
        return false;
    const std::optional<QString> owner = storedOwner();
    return !owner || *owner == user->uid;
}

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

void AppState::followSignIn()
{
    std::unique_ptr<AuthStateStream> stream = _firebase->authStateChanges();
    if (!stream)
        return;
    _signInStream = stream.release();
    _signInStream->setParent(this);
    connect(static_cast<AuthStateStream *>(_signInStream), &AuthStateStream::changed, this,
        [this](const AuthState &state) { runDetached(onSignInChanged(state), QStringLiteral("[AppState] Sign-in")); });
}

QCoro::Task<> AppState::onSignInChanged(AuthState state)
{
    if (_disposed || !_settings)
        co_return; // the start-up load judges the user itself
    if (state && _currentUser && _currentUser->uid == state->uid)
        co_return;
    // Another user, or nobody: whoever used the home before leaves it.
    if (_currentUser)
        leaveHome();
    if (!state || !_settings->homeAssistantConfig())
        co_return;
    if (!ownedBy(state)) {
        logInfo(QStringLiteral("[AppState] The stored home belongs to another account; not using it"));
        setSettings(AppSettings());
        notify();
        co_return;
    }
    if (!storedOwner())
        storeOwner(state->uid);
    _currentUser = state;
    markFlags();
    notify();
    if (!_isLoading && !_isConnected)
        co_await connectToHomeAssistant();
}

void AppState::leaveHome()
{
    // Signed out without a logout (an expired or revoked sign-in), or another
    // account signed in: the stored home stays on disk for its owner, but
    // nothing here uses it any more.
    _currentUser.reset();
    ++_session;
    cancelRetries();
    _haService->disconnect();
    _location->stopTracking();
    _autoRefresh->stop();
    replaceEntities({});
    setAreaMap({});
    setNotificationList({});
    setFlag(_isConnected, false);
    setLoading(false);
    setAttempts(0);
    markFlags();
    notify();
}

// --- start-up ---------------------------------------------------------------

QCoro::Task<> AppState::initialize()
{
    QPointer<AppState> self(this);
    _startingUp = true;
    const auto finished = qScopeGuard([&]() {
        if (self)
            self->_startingUp = false;
    });
    co_await loadSettings();
    if (!self || _disposed)
        co_return;
    if (_isConnected && _entityAreaMap.isEmpty() && homeUsable()) {
        const quint64 session = _session;
        QHash<QString, QString> map = co_await _haService->getEntityAreaMap();
        if (!self || _disposed || session != _session)
            co_return;
        setAreaMap(std::move(map));
        notify();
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
    QPointer<AppState> self(this);
    try {
        std::unique_ptr<NotificationDismissalService> service
            = co_await NotificationDismissalService::initialize(*_preferences);
        if (!self)
            co_return;
        _dismissalService = std::move(service);
        logInfo(QStringLiteral("[AppState] Notification dismissal service initialized"));
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error initializing dismissal service: ") + currentError());
    }
}

QCoro::Task<> AppState::initializeWatchConnectivity()
{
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
        if (!self)
            co_return;
        logInfo(QStringLiteral("[AppState] Watch connectivity initialized"));
    } catch (...) {
        logWarning(QStringLiteral("[AppState] Error initializing watch connectivity: ") + currentError());
    }
}

QCoro::Task<> AppState::loadSettings()
{
    QPointer<AppState> self(this);
    const quint64 session = _session;
    try {
        const auto store = keepStore();
        AppSettings loaded = co_await store.first->loadSettings();
        if (!self || _disposed || session != _session)
            co_return;
        const AuthState user = liveUser();
        if (loaded.homeAssistantConfig() && user && !ownedBy(user)) {
            logInfo(QStringLiteral("[AppState] The stored home belongs to another account; not using it"));
            loaded = AppSettings();
        } else if (loaded.homeAssistantConfig() && user && !storedOwner()) {
            storeOwner(user->uid); // a home stored before its owner was recorded
        }
        setSettings(std::move(loaded));
        _currentUser = user;
        markFlags();
        notify();

        co_await refreshDashboardConfigFromServer();
        if (!self || _disposed || session != _session)
            co_return;
        if (_settings && _settings->homeAssistantConfig()) {
            if (!user)
                logInfo(QStringLiteral("[AppState] Nobody is signed in; the stored home waits for its owner"));
            else
                co_await connectToHomeAssistant();
        }
    } catch (...) {
        if (!self || _disposed)
            co_return;
        setErrorMessage(QStringLiteral("Failed to load settings: ") + currentError());
        notify();
    }
}

// --- connection -------------------------------------------------------------

void AppState::cancelRetries()
{
    ++_attemptGeneration;
    if (_retryScheduled) {
        _retryScheduled = false;
        markFlags();
    }
}

QCoro::Task<> AppState::connectToHomeAssistant(bool isRetry)
{
    if (_disposed)
        co_return;
    QPointer<AppState> self(this);
    cancelRetries(); // this attempt takes over from any retry still waiting
    const quint64 generation = _attemptGeneration;
    const quint64 session = _session;
    const auto superseded
        = [&]() { return !self || _disposed || generation != _attemptGeneration || session != _session; };

    if (!usableConfig()) {
        setErrorMessage(QStringLiteral("No Home Assistant configuration found"));
        setFlag(_connectionFailed, true);
        setLoading(false);
        notify();
        co_return;
    }
    if (!isRetry) {
        setAttempts(0);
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
    try {
        co_await _haService->connect(config());
        if (superseded())
            co_return;
        QList<EntityPtr> states = co_await _haService->getStates(config());
        if (superseded())
            co_return;
        replaceEntities(filterExcludedDomains(states));
        runDetached(syncToWatch(), QStringLiteral("[AppState] Watch sync"));
        const DashboardConfig &dashboard = _settings->dashboardConfig();
        co_await _location->startTracking(
            config(), dashboard.inHomeTrackerEntityId(), dashboard.remoteTrackerEntityId());
        if (superseded())
            co_return;
        co_await _messaging->registerWithHomeAssistant(config());
        if (superseded())
            co_return;
        setLoading(false);
        setFlag(_connectionFailed, false);
        setAttempts(0);
        setErrorMessage(std::nullopt);
        notify();
    } catch (...) {
        if (superseded())
            co_return;
        const QString error = currentError();
        logWarning(QStringLiteral("Connection attempt %1 failed: %2").arg(_connectionAttempts + 1).arg(error));
        if (_connectionAttempts >= maxFailedAttempts) {
            setErrorMessage(QStringLiteral("Failed to connect to Home Assistant after %1 attempts: %2")
                                .arg(maxFailedAttempts)
                                .arg(error));
            setFlag(_connectionFailed, true);
            setLoading(false);
        } else {
            setAttempts(_connectionAttempts + 1);
            setLoading(true);
            runDetached(scheduleRetry(_attemptGeneration, _connectionAttempts), QStringLiteral("[AppState] Retry"));
        }
        notify();
    }
}

QCoro::Task<> AppState::scheduleRetry(quint64 generation, int attempt)
{
    QPointer<AppState> self(this);
    _retryScheduled = true;
    markFlags();
    co_await _sleep(_timing.retryUnit * attempt);
    if (!self || _disposed || generation != _attemptGeneration)
        co_return; // cancelled: a new series, another attempt, a logout or disposal
    _retryScheduled = false;
    co_await connectToHomeAssistant(true);
}

QCoro::Task<> AppState::onConnectionStatus(bool connected)
{
    QPointer<AppState> self(this);
    const quint64 session = _session;
    if (!connected && !_isConnected) {
        _autoRefresh->stop(); // a repeated false: nothing to tell
        co_return;
    }
    setFlag(_isConnected, connected);
    if (connected && homeUsable()) {
        QHash<QString, QString> map = co_await _haService->getEntityAreaMap();
        if (!self || _disposed || session != _session)
            co_return;
        setAreaMap(std::move(map));
        co_await refreshNotificationsPass();
        if (!self || _disposed || session != _session)
            co_return;
        startAutoRefresh();
    } else {
        _autoRefresh->stop();
    }
    notify();
}

void AppState::startAutoRefresh()
{
    if (!_isConnected)
        return;
    QPointer<AppState> self(this);
    _autoRefresh->start([self]() -> QCoro::Task<> {
        if (self)
            co_await self->refreshCallback();
    });
}

QCoro::Task<> AppState::refreshCallback()
{
    QPointer<AppState> self(this);
    const quint64 session = _session;
    const std::optional<HomeAssistantConfig> config = usableConfig();
    if (!_isConnected || !config)
        co_return;
    try {
        QList<EntityPtr> states = co_await _haService->getStates(*config);
        if (!self || _disposed || session != _session)
            co_return;
        replaceEntities(filterExcludedDomains(states));
        co_await refreshNotificationsPass();
        if (!self || _disposed || session != _session)
            co_return;
        notify();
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
        _autoRefresh->resume();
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
    QPointer<AppState> self(this);
    const quint64 session = _session;
    const auto stale = [&]() { return !self || _disposed || session != _session; };
    logInfo(QStringLiteral("[AppState] Checking connection status..."));
    bool failed = false;
    try {
        co_await refreshDashboardConfigFromServer();
        if (stale())
            co_return;
        const std::optional<HomeAssistantConfig> config = usableConfig();
        if (!config)
            co_return;
        if (_haService->isConnected()) {
            logInfo(QStringLiteral("[AppState] WebSocket still connected"));
        } else {
            logInfo(QStringLiteral("[AppState] WebSocket disconnected, reconnecting..."));
            co_await _haService->connect(*config);
            if (stale())
                co_return;
        }
        logInfo(QStringLiteral("[AppState] Refreshing entities..."));
        QList<EntityPtr> states = co_await _haService->getStates(*config);
        if (stale())
            co_return;
        replaceEntities(filterExcludedDomains(states));
        co_await refreshNotificationsPass();
        if (stale())
            co_return;
        runDetached(syncToWatch(), QStringLiteral("[AppState] Watch sync"));
        notify();
        logInfo(QStringLiteral("[AppState] Refresh complete"));
    } catch (...) {
        if (stale())
            co_return;
        logWarning(QStringLiteral("[AppState] Error during reconnection: ") + currentError());
        setErrorMessage(QStringLiteral("Connection lost. Reconnecting..."));
        notify();
        failed = true;
    }
    if (failed)
        co_await connectToHomeAssistant(true);
}

// --- service calls ----------------------------------------------------------

QCoro::Task<> AppState::callService(QString domain, QString service, json::OrderedObject serviceData)
{
    co_await callServiceForOutcome(std::move(domain), std::move(service), std::move(serviceData));
}

QCoro::Task<ServiceCallOutcome> AppState::callServiceForOutcome(
    QString domain, QString service, json::OrderedObject serviceData)
{
    const std::optional<HomeAssistantConfig> config = usableConfig();
    if (_disposed || !config)
        co_return ServiceCallOutcome {};
    QPointer<AppState> self(this);
    const json::Value entityId = serviceData.value(QStringLiteral("entity_id"));
    if (entityId.toQJsonValue().isString())
        applyOptimisticUpdate(entityId.toQJsonValue().toString(), service, serviceData);
    try {
        if (_isConnected)
            co_await _haService->callServiceWs(domain, service, serviceData);
        else
            co_await _haService->callService(*config, domain, service, serviceData);
    } catch (...) {
        ServiceCallOutcome outcome { ServiceCallOutcome::Kind::failed,
            QStringLiteral("Failed to call service: ") + currentError() };
        if (self && !_disposed) {
            setErrorMessage(outcome.failure);
            notify();
        }
        co_return outcome;
    }
    co_return ServiceCallOutcome { ServiceCallOutcome::Kind::succeeded, QString() };
}

// --- settings and favourites ------------------------------------------------

void AppState::toggleFavorite(const QString &entityId)
{
    if (_disposed || !_settings)
        return;
    // Built on the settings the last queued save will publish, so a toggle made
    // while an earlier one is still being saved keeps that one.
    const AppSettings &base = _latestSettings ? *_latestSettings : *_settings;
    QStringList favorites = base.dashboardConfig().favoriteEntityIds();
    const qsizetype at = favorites.indexOf(entityId);
    if (at >= 0)
        favorites.removeAt(at);
    else
        favorites.append(entityId);
    AppSettings updated = base.copyWith(base.dashboardConfig().copyWith({ .favoriteEntityIds = favorites }));
    runDetached(saveSettings(std::move(updated)), QStringLiteral("[AppState] Favourite"));
    runDetached(syncToWatch(), QStringLiteral("[AppState] Watch sync"));
}

QCoro::Task<> AppState::saveSettings(AppSettings settings)
{
    co_await storeSettings(std::move(settings), false);
}

QCoro::Task<bool> AppState::storeSettings(AppSettings settings, bool fromServer)
{
    if (_disposed)
        co_return false;
    auto request = std::make_shared<SaveRequest>();
    request->settings = settings;
    request->session = _session;
    request->fromServer = fromServer;
    _latestSettings = std::move(settings);
    _saveQueue.append(request);
    if (!_saving)
        runDetached(drainSaves(), QStringLiteral("[AppState] Settings save"));
    co_return co_await request->done;
}

QCoro::Task<> AppState::drainSaves()
{
    QPointer<AppState> self(this);
    _saving = true;
    while (!_saveQueue.isEmpty()) {
        const std::shared_ptr<SaveRequest> request = _saveQueue.takeFirst();
        if (request->session != _session) {
            request->done.complete(false); // begun before a logout
            continue;
        }
        std::optional<QString> error;
        try {
            const auto store = keepStore();
            co_await store.first->saveSettings(request->settings);
        } catch (...) {
            error = currentError();
        }
        if (!self) {
            request->done.complete(false);
            co_return;
        }
        if (_disposed || request->session != _session) {
            request->done.complete(false);
            continue;
        }
        if (!error) {
            setSettings(request->settings);
            notify();
            if (!request->fromServer)
                saveDashboardOnline(request->settings);
        } else if (request->fromServer) {
            logWarning(QStringLiteral("[AppState] Error refreshing dashboard config: ") + *error);
        } else {
            setErrorMessage(QStringLiteral("Failed to save settings: ") + *error);
            notify();
        }
        request->done.complete(!error);
    }
    _saving = false;
    _latestSettings.reset();
    for (Completion<bool> &waiter : std::exchange(_idleWaiters, {}))
        waiter.complete(true);
}

QCoro::Task<> AppState::savesIdle()
{
    if (!_saving)
        co_return;
    Completion<bool> idle;
    _idleWaiters.append(idle);
    co_await idle;
}

void AppState::saveDashboardOnline(const AppSettings &settings)
{
    if (!settings.systemId() || !_currentUser || _currentUser->email.isEmpty())
        return;
    QPointer<AppState> self(this);
    setDashboardUnsynced(true);
    auto send = [](QPointer<AppState> self, QuillaneApiService *api, QString systemId, QString email,
                    DashboardConfig config) -> QCoro::Task<> {
        try {
            const bool accepted = co_await api->saveDashboardConfigOnline(systemId, email, config);
            if (!accepted)
                logWarning(QStringLiteral("Failed to sync dashboard config online"));
            else if (self && !self->_saving)
                self->setDashboardUnsynced(false);
        } catch (...) {
            logWarning(QStringLiteral("Error syncing dashboard config online: ") + currentError());
        }
    };
    runDetached(send(self, _apiService.get(), *settings.systemId(), _currentUser->email, settings.dashboardConfig()),
        QStringLiteral("[AppState] Dashboard sync"));
}

std::optional<DashboardConfig> AppState::readDashboard(const std::optional<QJsonValue> &value) const
{
    if (!value)
        return std::nullopt;
    try {
        if (value->isString()) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(value->toString().toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError)
                throw AppError::exception(parseError.errorString());
            if (!document.isObject())
                throw AppError::exception(QStringLiteral("The dashboard configuration is not a JSON object"));
            return DashboardConfig::fromJson(document.object());
        }
        if (value->isObject())
            return DashboardConfig::fromJson(value->toObject());
    } catch (...) {
        logWarning(QStringLiteral("Failed to parse dashboard config: ") + currentError());
    }
    return std::nullopt;
}

QCoro::Task<> AppState::refreshDashboardConfigFromServer()
{
    if (_disposed || !_settings || !_settings->systemId() || !_currentUser || _currentUser->email.isEmpty())
        co_return;
    QPointer<AppState> self(this);
    const quint64 session = _session;
    const auto stale = [&]() { return !self || _disposed || session != _session; };
    const QString systemId = *_settings->systemId();
    const QString email = _currentUser->email;
    try {
        if (dashboardUnsynced()) {
            // The local copy has changes the customer service has not taken yet:
            // send them first, and keep them when the service still refuses.
            const bool accepted = co_await withTimeLimit(
                _apiService->saveDashboardConfigOnline(systemId, email, _settings->dashboardConfig()),
                _timing.dashboardRefreshTimeout, QStringLiteral("Request timed out while saving dashboard config"));
            if (stale())
                co_return;
            if (!accepted) {
                logWarning(QStringLiteral("[AppState] Local dashboard changes not yet saved online; keeping them"));
                co_return;
            }
            setDashboardUnsynced(false);
        }
        const UserConfigResponse response = co_await withTimeLimit(_apiService->getUserConfig(systemId, email),
            _timing.dashboardRefreshTimeout, QStringLiteral("Request timed out while fetching user config"));
        if (stale())
            co_return;
        const std::optional<DashboardConfig> server = readDashboard(response.dashboardConfig());
        if (!server || !_settings)
            co_return;
        if (_saving || dashboardUnsynced())
            co_return; // a local change is on its way; it is newer than this copy
        if (_settings->dashboardConfig().toJson().toJsonText() == server->toJson().toJsonText())
            co_return;
        co_await storeSettings(_settings->copyWith(*server), true);
    } catch (...) {
        if (stale())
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
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<EntityPtr> favoriteEntities;
    for (qsizetype at : positions)
        favoriteEntities.append(_entities.at(at));
    co_await _watch->syncToWatch(config->token,
        WatchConnectivityManager::favoriteEntityObjects(favoriteEntities, favorites), favorites, config->url);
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
    if (_autoConfigAttempted) {
        logInfo(QStringLiteral("[AppState] Auto-config already attempted, skipping"));
        co_return;
    }
    QPointer<AppState> self(this);
    const quint64 session = _session;
    const auto stale = [&]() { return !self || _disposed || session != _session; };
    logInfo(QStringLiteral("[AppState] Starting auto-configuration..."));
    setFlag(_autoConfigAttempted, true);
    setFlag(_needsSystemSelection, false);
    try {
        co_await fetchSystems();
        if (stale())
            co_return;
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
        if (stale())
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
    QPointer<AppState> self(this);
    const quint64 session = _session;
    setLoading(true);
    setErrorMessage(std::nullopt);
    notify();
    try {
        logInfo(QStringLiteral("[AppState] Fetching systems for %1...").arg(*email));
        QList<SystemListItem> systems = co_await withTimeLimit(_apiService->getSystemList(*email),
            _timing.systemListTimeout, QStringLiteral("Request timed out while fetching systems"));
        if (!self || _disposed || session != _session)
            co_return;
        _systems = std::move(systems);
        _pending->systems = true;
        logInfo(QStringLiteral("[AppState] Found %1 system(s)").arg(_systems.size()));
        if (_systems.isEmpty()) {
            setErrorMessage(QStringLiteral("No systems found for your account. Please configure a system at ")
                + QUrl(_managementPortalUrl).host());
            setFlag(_needsSystemSelection, false);
        } else {
            setErrorMessage(std::nullopt);
        }
    } catch (...) {
        if (!self || _disposed || session != _session)
            co_return;
        const QString error = currentError();
        setErrorMessage(QStringLiteral("Failed to fetch systems: ") + error);
        logWarning(QStringLiteral("Error fetching system list: ") + error);
        setFlag(_needsSystemSelection, false);
    }
    setLoading(false);
    notify();
}

QCoro::Task<> AppState::configureSystem(SystemListItem system)
{
    if (_disposed)
        co_return;
    const AuthState user = liveUser();
    if (!user || user->email.isEmpty()) {
        logInfo(QStringLiteral("[AppState] Cannot configure system: no authenticated user"));
        co_return;
    }
    QPointer<AppState> self(this);
    const quint64 session = _session;
    const auto stale = [&]() { return !self || _disposed || session != _session; };
    setLoading(true);
    setErrorMessage(std::nullopt);
    setFlag(_needsSystemSelection, false);
    notify();
    try {
        logInfo(QStringLiteral("[AppState] Configuring system %1...").arg(system.systemId()));
        if (system.haUrl().trimmed().isEmpty())
            throw AppError::exception(QStringLiteral("The customer service gave no Home Assistant address"));
        const UserConfigResponse userConfig
            = co_await withTimeLimit(_apiService->getUserConfig(system.systemId(), user->email),
                _timing.userConfigTimeout, QStringLiteral("Request timed out while fetching user config"));
        if (stale())
            co_return;
        if (userConfig.haToken().trimmed().isEmpty())
            throw AppError::exception(QStringLiteral("The customer service gave no Home Assistant access token"));

        logInfo(QStringLiteral("[AppState] User config retrieved, parsing dashboard config..."));
        const DashboardConfig dashboard
            = readDashboard(userConfig.dashboardConfig()).value_or(DashboardConfig::emptyConfig());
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
        const bool saved = co_await storeSettings(settings, false);
        if (stale())
            co_return;
        if (!saved) {
            // The message is "Failed to save settings: ..."; the old settings stay,
            // and nothing connects to them.
            setLoading(false);
            notify();
            co_return;
        }
        storeOwner(user->uid);
        _currentUser = user;
        markFlags();

        logInfo(QStringLiteral("[AppState] Registering with Home Assistant messaging..."));
        const bool registered
            = co_await endsWithin(_messaging->registerWithHomeAssistant(haConfig), _timing.messagingTimeout);
        if (stale())
            co_return;
        if (!registered)
            logWarning(QStringLiteral("[AppState] Warning: Messaging registration timed out"));

        logInfo(QStringLiteral("[AppState] Connecting to Home Assistant..."));
        co_await connectToHomeAssistant();
        if (stale())
            co_return;
        logInfo(QStringLiteral("[AppState] System configuration complete"));
    } catch (...) {
        if (stale())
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
    setFlag(_needsSystemSelection, false);
    notify();
    co_await configureSystem(std::move(system));
}

QCoro::Task<> AppState::retryAutoConfiguration()
{
    if (_disposed)
        co_return;
    logInfo(QStringLiteral("[AppState] Retrying auto-configuration..."));
    setFlag(_autoConfigAttempted, false);
    co_await autoConfigureFirstSystem();
}

QCoro::Task<> AppState::logout()
{
    if (_disposed)
        co_return;
    QPointer<AppState> self(this);
    // Everything begun before this point stops at its next step: connection
    // attempts, waiting retries, configurations, saves.
    ++_session;
    cancelRetries();
    QStringList errors;
    const auto attempt = [&errors](const auto &step) {
        try {
            step();
        } catch (...) {
            errors.append(currentError());
        }
    };
    const std::optional<HomeAssistantConfig> config
        = _settings ? _settings->homeAssistantConfig() : std::optional<HomeAssistantConfig>();

    try {
        co_await _messaging->unregisterFromHomeAssistant(config);
    } catch (...) {
        errors.append(currentError());
    }
    if (!self)
        co_return;
    attempt([this]() { _haService->disconnect(); });
    attempt([this]() { _location->stopTracking(); });
    attempt([this]() { _autoRefresh->stop(); });
    co_await savesIdle();
    if (!self)
        co_return;
    bool cleared = false;
    try {
        const auto store = keepStore();
        co_await store.first->clearSettings();
        cleared = true;
    } catch (...) {
        errors.append(currentError());
    }
    if (!self)
        co_return;
    if (cleared) {
        // While the stored home could not be removed, its owner stays recorded,
        // so another account that signs in does not take it over.
        storeOwner(std::nullopt);
        setDashboardUnsynced(false);
    }

    setSettings(std::nullopt);
    _currentUser.reset();
    _systems.clear();
    _pending->systems = true;
    replaceEntities({});
    setAreaMap({});
    setNotificationList({});
    setErrorMessage(std::nullopt);
    setFlag(_isConnected, false);
    setFlag(_connectionFailed, false);
    setFlag(_needsSystemSelection, false);
    setLoading(false);
    setAttempts(0);
    markFlags();

    try {
        co_await _firebase->signOut();
    } catch (...) {
        errors.append(currentError());
    }
    if (!self)
        co_return;
    if (!errors.isEmpty()) {
        const QString error = errors.first();
        logWarning(QStringLiteral("Error during logout: ") + errors.join(QStringLiteral("; ")));
        setErrorMessage(QStringLiteral("Logout failed: ") + error);
    }
    notify();
    _autoConfigAttempted = false;
}

// --- notifications --------------------------------------------------------------

QCoro::Task<> AppState::refreshNotificationsPass()
{
    if (!_isConnected) {
        logInfo(QStringLiteral("[Notifications] Skipping refresh - not connected"));
        co_return;
    }
    QPointer<AppState> self(this);
    const quint64 session = _session;
    QList<QJsonObject> objects;
    try {
        logInfo(QStringLiteral("[Notifications] Fetching persistent notifications from HA..."));
        objects = co_await _haService->getPersistentNotifications();
        logInfo(QStringLiteral("[Notifications] Received %1 notifications from HA").arg(objects.size()));
    } catch (...) {
        logWarning(QStringLiteral("[Notifications] Error refreshing notifications: ") + currentError());
        co_return;
    }
    if (!self || _disposed || session != _session)
        co_return;
    // The merge runs without a wait, against the list as it is now.
    NotificationMerge merge = mergeNotifications(_notifications, objects,
        [this](const QString &id) { return _dismissalService && _dismissalService->isDismissed(id); });
    const int added = merge.added;
    if (added > 0 || merge.notifications.size() != _notifications.size())
        setNotificationList(std::move(merge.notifications));
    logInfo(QStringLiteral("[Notifications] Refresh complete: %1 new, %2 total").arg(added).arg(_notifications.size()));
}

AppState::NotificationMerge AppState::mergeNotifications(const QList<AppNotification> &current,
    const QList<QJsonObject> &objects, const std::function<bool(const QString &id)> &isDismissed)
{
    NotificationMerge merge;
    QSet<QString> listed;
    listed.reserve(current.size() + objects.size());
    for (const AppNotification &notification : current)
        listed.insert(notification.id());
    merge.notifications = current;
    for (const QJsonObject &object : objects) {
        // The same id rule as the decoding, so what is listed or dismissed is recognised.
        const std::optional<QString> id = AppNotification::idOf(object);
        if (id && listed.contains(*id))
            continue;
        if (id && isDismissed && isDismissed(*id)) {
            logInfo(QStringLiteral("[Notifications] Skipping dismissed notification: ") + *id);
            continue;
        }
        try {
            AppNotification notification = AppNotification::fromJson(object);
            listed.insert(notification.id());
            merge.notifications.prepend(std::move(notification));
            ++merge.added;
        } catch (...) {
            logWarning(
                QStringLiteral("[Notifications] Skipping a notification that cannot be read: ") + currentError());
        }
    }
    if (merge.notifications.size() > maxNotifications)
        merge.notifications.remove(maxNotifications, merge.notifications.size() - maxNotifications);
    return merge;
}

QCoro::Task<> AppState::refreshNotifications()
{
    if (_disposed)
        co_return;
    QPointer<AppState> self(this);
    co_await refreshNotificationsPass();
    if (!self)
        co_return;
    notify();
}

QCoro::Task<> AppState::dismissNotification(AppNotification notification)
{
    if (_disposed)
        co_return;
    QPointer<AppState> self(this);
    if (_dismissalService)
        co_await _dismissalService->dismissNotification(notification.id());
    if (!self || _disposed)
        co_return;
    QList<AppNotification> remaining = _notifications;
    remaining.removeIf([&](const AppNotification &listed) { return listed.id() == notification.id(); });
    setNotificationList(std::move(remaining));
    notify();
}

QCoro::Task<> AppState::clearNotifications()
{
    if (_disposed)
        co_return;
    QPointer<AppState> self(this);
    QStringList ids;
    for (const AppNotification &notification : std::as_const(_notifications))
        ids.append(notification.id());
    if (_dismissalService && !ids.isEmpty()) {
        co_await _dismissalService->dismissNotifications(ids);
        if (!self || _disposed)
            co_return;
        co_await _dismissalService->dismissAll();
        if (!self || _disposed)
            co_return;
    }
    setNotificationList({});
    notify();
}

// --- seeding ----------------------------------------------------------------------

void AppState::setSettingsForTesting(std::optional<AppSettings> settings)
{
    setSettings(std::move(settings));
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
    _systems = std::move(systems);
    _pending->systems = true;
    notify();
}

void AppState::setFlagsForTesting(const Flags &flags)
{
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

#include "app_state.moc"
