#pragma once

#include "models/app_settings.h"
#include "models/hass_entity.h"
#include "models/notification.h"
#include "plugin_api/account_auth_plugin.h"
#include "providers/dashboard_config_sync.h"
#include "providers/entity_list.h"
#include "providers/notification_list.h"
#include "providers/settings_save_queue.h"
#include "services/app_lifecycle.h"
#include "services/home_assistant_service.h"
#include "services/quillane_api_service.h"
#include "services/settings_service.h"
#include "utils/ordered_json.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillane {

class AutoRefreshService;
class ConnectionRetry;
class CredentialStore;
class FirebaseService;
class LocationService;
class MessagingService;
class NetworkReachability;
class NotificationDismissalService;
class NotificationHandlerService;
class PreferencesStore;
class SettingsOwner;
class WatchConnectivityManager;

// How one service call through the application state ended. notSent: there
// is no Home Assistant configuration, so nothing was sent. failed carries the
// text set as the error message ("Failed to call service: " and the error).
struct ServiceCallOutcome {
    enum class Kind { notSent, succeeded, failed };
    Kind kind = Kind::notSent;
    QString failure;
};

// The one observable application state that every screen reads: the
// settings, the entities of the home, its area map, the notifications, the
// customer's systems and the connection flags. Every user action that touches
// the home, the account or the settings goes through one of its operations.
//
// It owns the application's one Home Assistant client (haService()), hands it
// to the location, notification-handler and watch services, and owns its
// settings store access and the customer-service client.
//
// Change notification. Every operation notifies at fixed points: changed()
// once, preceded by the fine-grained signals of what changed since the previous
// point (settingsChanged, notificationsChanged, connectionChanged,
// areaMapChanged, systemsChanged). The entity signals (entitiesChanged,
// entitiesAdded, entityListReset) fire at the moment entities() changes, so a
// model mapping ids to rows is always in step with the list; the changed()
// of that operation follows later. A listener that only needs "something
// changed" connects to changed(); a model/view connects to the fine-grained ones.
//
// Entities. entities() is held immutable and shared (EntityPtr) with an id
// index. Its order is stable: the server's order of the last full load, with
// entities first seen in a "state_changed" event appended at the end. An
// event or an optimistic change replaces its entity at the same position
// (O(1), no scan); only a full load (connection attempt, resume, automatic
// refresh) or logout replaces the list and emits entityListReset().
//
// Everything runs on the one event loop; an operation that resumes after the
// object is gone touches nothing.
class AppState : public QObject {
    Q_OBJECT
public:
    // Waits and time limits (shortened by tests).
    struct Timing {
        // A failed attempt n (1 to 5) is retried after n times this.
        std::chrono::milliseconds retryUnit { 2000 };
        // A channel that closes by itself sooner than this after its
        // authentication counts as one more failed attempt of the series.
        std::chrono::milliseconds settledChannel { 30000 };
        // After a series has ended in its failure view, the next try comes
        // this long (and up to a tenth more) later, again and again.
        std::chrono::milliseconds wayBack { 60000 };
        std::chrono::milliseconds systemListTimeout { 15000 };
        std::chrono::milliseconds userConfigTimeout { 15000 };
        std::chrono::milliseconds messagingTimeout { 10000 };
        // The start-up and resume refresh of the dashboard configuration.
        std::chrono::milliseconds dashboardRefreshTimeout { 15000 };
    };

    // Waits for the given time; the default sleeps on the event loop. Tests
    // inject one that records the waits and returns at once.
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    using HomeAssistantFactory = std::function<std::unique_ptr<HomeAssistantService>()>;

    // The pieces the state works with. Every one left empty takes the real
    // program's: the shared services, the application's preferences store and
    // the system keyring, the customer service of the build on the account
    // service's authentication client.
    struct Dependencies {
        FirebaseService *firebase = nullptr;
        // The authentication client of the customer-service client; default: firebase's.
        std::shared_ptr<AccountAuthPlugin> auth;
        // The customer service's address; default: the build's.
        std::optional<QString> customerServiceUrl;
        std::unique_ptr<QuillaneApiService> apiService; // overrides the two above
        // The management portal named when an account has no systems; default: the build's.
        std::optional<QString> managementPortalUrl;
        PreferencesStore *preferences = nullptr; // settings, settings owner, dismissals
        CredentialStore *credentials = nullptr; // the Home Assistant token
        std::unique_ptr<SettingsService> settingsService; // overrides the two above for the settings
        HomeAssistantFactory makeHomeAssistantService;
        LocationService *location = nullptr;
        MessagingService *messaging = nullptr;
        NotificationHandlerService *notificationHandler = nullptr;
        AutoRefreshService *autoRefresh = nullptr;
        WatchConnectivityManager *watch = nullptr;
        // Where the lifecycle changes come from; default: the application's one source.
        AppLifecycle *lifecycle = nullptr;
        // Where the network's return is told; default: the system's.
        NetworkReachability *network = nullptr;
        Timing timing;
        Sleeper sleep;
        // False: the constructor starts nothing (no settings load, no service
        // initialisation); for UI tests that set the state with the seeding
        // calls below.
        bool startUp = true;
    };

    // The real program: the shared services, started at once.
    explicit AppState(QObject *parent = nullptr);
    explicit AppState(Dependencies dependencies, QObject *parent = nullptr);
    ~AppState() override;

    // --- the services it holds ---
    HomeAssistantService &haService() const { return *_haService; }
    SettingsService &settingsService() const { return *_settingsService; }
    QuillaneApiService &apiService() const { return *_apiService; }
    FirebaseService &firebaseService() const { return *_firebase; }
    NotificationHandlerService &notificationHandler() const { return *_notificationHandler; }
    AutoRefreshService &autoRefresh() const { return *_autoRefresh; }
    // None until its initialisation has finished (and for good when it failed).
    NotificationDismissalService *dismissalService() const { return _dismissalService.get(); }

    // --- the fields the screens read ---
    // None until the start-up load has finished, and again after logout.
    const std::optional<AppSettings> &settings() const { return _settings; }
    // The user signed in when the settings were loaded (or who signed in later
    // and owns the stored home); none after logout.
    const AuthState &currentUser() const { return _currentUser; }
    const QList<SystemListItem> &systems() const { return _systems; }
    // In the order described above.
    const QList<EntityPtr> &entities() const { return _entities.all(); }
    // The entity with this id, or null; O(1).
    EntityPtr entity(const QString &entityId) const;
    // Its position in entities(), or -1; O(1).
    qsizetype indexOf(const QString &entityId) const;
    // Entity id to area name.
    const QHash<QString, QString> &entityAreaMap() const { return _entityAreaMap; }
    // Newest first, at most 50.
    const QList<AppNotification> &notifications() const { return _notifications.all(); }
    // A connection attempt, a system fetch or a configuration is under way.
    bool isLoading() const { return _isLoading; }
    // The WebSocket is authenticated.
    bool isConnected() const { return _isConnected; }
    // Connecting failed after all retries, or there is no Home Assistant configuration.
    bool connectionFailed() const { return _connectionFailed; }
    bool needsSystemSelection() const { return _needsSystemSelection; }
    bool autoConfigAttempted() const { return _autoConfigAttempted; }
    // Failed attempts in the current series, 0 to 5.
    int connectionAttempts() const;
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    bool isDisposed() const { return _disposed; }
    // True while the start-up pass (settings, connection, area map) runs.
    bool isStartingUp() const { return _startingUp; }
    // Whether a retry of the connection is scheduled and not yet run.
    bool hasScheduledRetry() const;
    // Whether a try after the failure view is scheduled (the way back).
    bool hasScheduledWayBack() const;

    // --- start-up, connection and lifecycle ---
    // Loads the settings, refreshes the dashboard configuration and, with a
    // Home Assistant configuration that belongs to the signed-in user,
    // connects. Never fails.
    QCoro::Task<> loadSettings();
    // One attempt; isRetry false starts a new series (and drops a scheduled
    // retry of the old one). Never fails; a failure schedules the next retry.
    QCoro::Task<> connectToHomeAssistant(bool isRetry = false);
    void handleAppLifecycleChange(AppLifecycleState state);
    // Stops the refresh, the client and the location reports and drops every
    // scheduled retry; nothing runs or notifies afterwards.
    void dispose();

    // --- entities, service calls and favourites ---
    // Changes the entity at once (optimistic), then sends the call over the
    // WebSocket when authenticated, else over REST. Never fails: a failure
    // sets errorMessage.
    QCoro::Task<> callService(QString domain, QString service, json::OrderedObject serviceData);
    // The same call, completing with how it ended, for a caller that reports
    // the outcome to the user.
    QCoro::Task<ServiceCallOutcome> callServiceForOutcome(
        QString domain, QString service, json::OrderedObject serviceData);
    // Adds or removes a favourite; the save runs in the background, after any
    // save still running, so no toggle is lost.
    void toggleFavorite(const QString &entityId);
    // Changes the dashboard configuration of the latest settings, those the
    // last queued save will publish (else the published ones), and saves the
    // result after the saves already queued: a change made while another is
    // still being stored keeps that one. Nothing without settings. Never fails;
    // completes when published or failed, as saveSettings.
    QCoro::Task<> updateDashboard(std::function<DashboardConfig(const DashboardConfig &)> change);
    // Stores the settings (after every save started before), then publishes
    // them and sends the dashboard online in the background. Never fails: a
    // failure sets errorMessage. Completes when published or failed.
    QCoro::Task<> saveSettings(AppSettings settings);

    // --- account configuration and logout ---
    QCoro::Task<> autoConfigureFirstSystem();
    QCoro::Task<> fetchSystems();
    QCoro::Task<> configureSystem(SystemListItem system);
    QCoro::Task<> selectSystem(SystemListItem system);
    QCoro::Task<> retryAutoConfiguration();
    // Tries every step, always signs out and always ends with the state
    // cleared of the connection, loading and retry.
    QCoro::Task<> logout();

    // --- notifications ---
    // Fetches and merges, then notifies once (also when not connected).
    QCoro::Task<> refreshNotifications();
    // Remembers the dismissal, removes it from the list, notifies. A store
    // failure passes out and leaves the list unchanged.
    QCoro::Task<> dismissNotification(AppNotification notification);
    QCoro::Task<> clearNotifications();

    // --- seeding for UI tests and tools (not used by the program) ---
    // Each sets the field as given and notifies once, as an operation would;
    // setSettingsForTesting also takes the signed-in user as the current one.
    void setSettingsForTesting(std::optional<AppSettings> settings);
    void setEntitiesForTesting(QList<EntityPtr> entities);
    void setEntityAreaMapForTesting(QHash<QString, QString> map);
    void setNotificationsForTesting(QList<AppNotification> notifications);
    void setSystemsForTesting(QList<SystemListItem> systems);
    struct Flags {
        bool isLoading = false;
        bool isConnected = false;
        bool connectionFailed = false;
        bool needsSystemSelection = false;
        bool autoConfigAttempted = false;
        int connectionAttempts = 0;
        std::optional<QString> errorMessage;
    };
    void setFlagsForTesting(const Flags &flags);
    // Applies one entity as a "state_changed" event would.
    void applyStateUpdate(EntityPtr entity);

Q_SIGNALS:
    // Every notification point, after the fine-grained signals of that point.
    void changed();
    // These entities were replaced at their positions (events, optimistic changes).
    void entitiesChanged(const QStringList &entityIds);
    // These entities were appended at the end of entities(), in this order.
    void entitiesAdded(const QStringList &entityIds);
    // entities() was replaced as a whole (full load, logout, seeding).
    void entityListReset();
    // settings() was replaced (load, save, dashboard refresh, logout).
    void settingsChanged();
    // notifications() changed (refresh, dismissal, clear, logout).
    void notificationsChanged();
    // One of isLoading, isConnected, connectionFailed, needsSystemSelection,
    // autoConfigAttempted, connectionAttempts, errorMessage or currentUser changed.
    void connectionChanged();
    // entityAreaMap() was replaced.
    void areaMapChanged();
    // systems() was replaced (a successful fetch, logout).
    void systemsChanged();

private:
    struct Pending; // which notification-point signals are due

    // Taken at the start of an operation, checked after each of its waits:
    // stale() once the state is gone or disposed, or a session has ended
    // since (a logout, leaving the home), or, for a connection attempt, a
    // newer attempt or cancellation has superseded it. gone() asks only the
    // first, for the steps that belong to no session.
    class Operation {
    public:
        bool gone() const { return !_state || _state->_disposed; }
        bool stale() const;

    private:
        friend class AppState;
        QPointer<AppState> _state;
        quint64 _session = 0;
        std::optional<quint64> _attempt;
    };
    Operation operation() const;
    // The same, superseded also by a newer connection attempt or cancellation.
    Operation connectionAttempt() const;

    // The steps of a full load of the states after the load itself is applied.
    struct FullLoadSteps {
        bool endsFailure = true; // live data ends a connection failure shown
        bool notifications = true; // a notifications pass
        bool watch = false; // the watch gets the favourites
        bool notify = true;
    };
    // Loads the states, applies them and runs these steps; false when the
    // operation went stale on the way. A failure of the load passes out.
    QCoro::Task<bool> fullLoad(HomeAssistantConfig config, Operation op, FullLoadSteps steps);

    void notify();
    void markFlags();
    void setErrorMessage(std::optional<QString> message);
    void setLoading(bool loading);
    void setFlag(bool &field, bool value);
    void setAttempts(int attempts);
    void setSettings(std::optional<AppSettings> settings);
    void setAreaMap(QHash<QString, QString> map);
    void setNotificationList(QList<AppNotification> notifications);
    void setSystems(QList<SystemListItem> systems);
    void replaceEntities(QList<EntityPtr> entities);
    // A full load whose request took `takenAt` from the entity list.
    void applyFullLoad(const QList<EntityPtr> &states, quint64 takenAt);
    void emitEntityChanged(const QString &entityId);
    // A full load has succeeded: a connection failure shown is over, when the channel is up.
    void clearConnectionFailure();

    void setupLifecycleListener();
    // Empties what the state holds of the home and the account (the settings
    // and the auto-configuration guard aside) and resets the flags, the retry
    // series and the current user; no notification of its own.
    void clearHomeState();
    QCoro::Task<> initialize();
    QCoro::Task<> removeLeftoverToken();
    QCoro::Task<> initializeNotificationHandler();
    QCoro::Task<> initializeDismissalService();
    QCoro::Task<> initializeWatchConnectivity();
    void followSignIn();
    QCoro::Task<> onSignInChanged(AuthState state);
    void leaveHome();
    QCoro::Task<> onConnectionStatus(bool connected);
    void handleStateUpdate(const EntityPtr &entity);
    QCoro::Task<> reconnectAndRefresh();
    void startAutoRefresh();
    QCoro::Task<> refreshCallback();
    void cancelRetries();
    // Everything begun before stops at its next step: attempts, waiting retries, configurations, saves.
    void endSession();
    // A failed attempt (or a lost connection): the next retry of the series, or its final failure.
    void retryOrGiveUp(const QString &error);
    void onConnectionLost();
    // A try of the way back after a series' failure view; none while minimised.
    QCoro::Task<> wayBack();
    void onNetworkBack();
    QCoro::Task<> syncToWatch();
    // The change's number in the entity list, none when the entity is not listed.
    std::optional<quint64> applyOptimisticUpdate(
        const QString &entityId, const QString &service, const json::OrderedObject &data);
    void undoOptimisticUpdate(const QString &entityId, quint64 change);

    // Queues a save after those already queued; whether it was stored and published.
    QCoro::Task<bool> storeSettings(AppSettings settings, bool fromServer);
    // A queued save has been written or has failed.
    void onSettingsSaved(const SettingsSaveQueue::Request &request, std::exception_ptr error);
    // A save written while its session ended: undoes it when its account does not own the stored home.
    QCoro::Task<> undoAbandonedSave(SettingsSaveQueue::Request request);
    // The settings store and its credential store, held by an operation across its waits.
    std::pair<std::shared_ptr<SettingsService>, std::shared_ptr<CredentialStore>> keepStore() const;
    // Where these settings' dashboard goes online: their system, for the current user.
    std::optional<DashboardConfigSync::Account> onlineAccount(const AppSettings &settings) const;
    QCoro::Task<> refreshDashboardConfigFromServer();

    // Fetch and merge; never fails and never notifies.
    QCoro::Task<> refreshNotificationsPass();

    AuthState liveUser() const;
    std::optional<QString> liveEmail() const;
    // The stored Home Assistant configuration while its owner is signed in.
    std::optional<HomeAssistantConfig> usableConfig() const;
    bool homeUsable() const;
    // A home is loaded for an account (cheaper than homeUsable: no sign-in lookup).
    bool homeInUse() const;

    std::shared_ptr<CredentialStore> _ownedCredentials;
    std::unique_ptr<HomeAssistantService> _haService;
    // Shared with the store operations under way, which may outlive the state.
    std::shared_ptr<SettingsService> _settingsService;
    std::unique_ptr<QuillaneApiService> _apiService;
    FirebaseService *_firebase = nullptr;
    PreferencesStore *_preferences = nullptr;
    LocationService *_location = nullptr;
    MessagingService *_messaging = nullptr;
    NotificationHandlerService *_notificationHandler = nullptr;
    AutoRefreshService *_autoRefresh = nullptr;
    WatchConnectivityManager *_watch = nullptr;
    std::unique_ptr<NotificationDismissalService> _dismissalService;
    Timing _timing;
    Sleeper _sleep;
    QString _managementPortalUrl;
    AppLifecycle *_lifecycle = nullptr;
    QMetaObject::Connection _lifecycleConnection;
    std::unique_ptr<AuthStateStream> _signInStream;

    std::optional<AppSettings> _settings;
    AuthState _currentUser;
    QList<SystemListItem> _systems;
    EntityList _entities;
    QHash<QString, QString> _entityAreaMap;
    NotificationList _notifications;
    bool _isLoading = false;
    bool _isConnected = false;
    bool _connectionFailed = false;
    bool _needsSystemSelection = false;
    bool _autoConfigAttempted = false;
    std::optional<QString> _errorMessage;
    bool _disposed = false;
    bool _startingUp = false;
    // The channel is being closed by logout, leaving the home or disposal; its end is no loss.
    bool _closedOnPurpose = false;

    quint64 _session = 0; // counts logouts; an operation begun before one stops
    // The account of the last sign-in state seen (none: nobody), once one was seen.
    std::optional<std::optional<QString>> _signedInAs;
    std::unique_ptr<Pending> _pending;
    std::unique_ptr<SettingsOwner> _owner;
    std::unique_ptr<ConnectionRetry> _retry;
    std::unique_ptr<DashboardConfigSync> _dashboardSync;
    std::unique_ptr<SettingsSaveQueue> _saves;

public:
    // The unit the server of the home in use gives its temperatures in; "°F"
    // until that server has told it, and while no home is in use.
    QString temperatureUnit() const { return _temperatureUnit; }
Q_SIGNALS:
    void temperatureUnitChanged();

private:
    QString _temperatureUnit;
};

} // namespace quillane
