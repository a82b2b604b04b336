/*
 * Reports the device's position to Home Assistant, once startTracking has got permission, in two
 * ways: a webhook post, and a device_tracker.see service call for each of up to two tracker
 * entities. Positions come from a plugin's position stream, sent only after a large enough move,
 * and from a repeating timer that reads the current position. Every start and stop bumps _run, and
 * each asynchronous report keeps the run and targets it began with, quitting after any wait once
 * isCurrentRun says they are stale. Stream errors and streaks of failed periodic readings are
 * recovered by single-shot timers that start things again after restartDelay.
 */
#include "location_service.h"

#include "home_assistant_service.h"
#include "plugin_api/permission_plugin.h"
#include "plugin_api/plugin_registrar.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/device_info_helper.h"
#include "utils/logging.h"

#include <cmath>

namespace quillane {
namespace {

// The shortest text that reads back as the same double, so 0.1 prints as "0.1" rather than its
// longer binary expansion.
QString numberText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The clock the constructor uses when it is given an empty one.
QDateTime systemNow()
{
    return QDateTime::currentDateTimeUtc();
}

} // namespace

LocationService::LocationService(
    PluginRegistrar &plugins, DeviceInfoHelper &deviceInfo, LocationPeriods periods, Clock now, QObject *parent)
    : QObject(parent)
    , _plugins(plugins)
    , _deviceInfo(deviceInfo)
    , _periods(periods)
    , _now(now ? std::move(now) : Clock(systemNow))
{
    // Both restart timers are single-shot and wait restartDelay; starting one that is already
    // running pushes its timeout back, so a burst of errors yields one restart.
    _streamRestart.setSingleShot(true);
    _streamRestart.setInterval(_periods.restartDelay);
    QObject::connect(&_streamRestart, &QTimer::timeout, this, [this]() {
        // Skips a restart that stopTracking made pointless or that another start already made.
        if (!_isTracking || _subscription)
            return;
        logging::info(lcCore, QStringLiteral("[LocationService] Restarting position stream after error"));
        // A failed restart schedules the next one through restartPositionStream, so the stream is
        // retried every restartDelay until it opens or tracking stops.
        try {
            startPositionStream();
        } catch (...) {
            logging::warning(lcCore,
                QStringLiteral("[LocationService] Position stream error: ") + errorText(std::current_exception()));
            restartPositionStream();
        }
    });
    _periodicRestart.setSingleShot(true);
    _periodicRestart.setInterval(_periods.restartDelay);
    QObject::connect(&_periodicRestart, &QTimer::timeout, this, [this]() {
        // Does nothing once tracking has stopped or a new start has already created a timer.
        if (!_isTracking || _periodicTimer)
            return;
        logging::info(lcCore, QStringLiteral("[LocationService] Restarting periodic updates after error recovery"));
        startPeriodicUpdates();
    });
}

LocationService::~LocationService() = default;

LocationService &LocationService::instance()
{
    // Never destroyed: it holds Qt objects that must not outlive the application object.
    static LocationService *service = new LocationService(PluginRegistrar::instance(), DeviceInfoHelper::instance());
    return *service;
}

void LocationService::setHomeAssistantService(HomeAssistantService *client)
{
    // Not owned; while it is null, every webhook and tracker update logs a failure instead of
    // sending.
    _client = client;
}

std::shared_ptr<GeolocationPlugin> LocationService::geolocation() const
{
    std::shared_ptr<GeolocationPlugin> plugin = _plugins.find<GeolocationPlugin>();
    if (!plugin)
        throw AppError::exception(QStringLiteral("No geolocation service"));
    return plugin;
}

// NaN without a plugin, which handleLocationUpdate treats as a move large enough to report.
double LocationService::distance(const GeoPosition &from, const GeoPosition &to) const
{
    const std::shared_ptr<GeolocationPlugin> plugin = _plugins.find<GeolocationPlugin>();
    if (!plugin)
        return std::nan("");
    return plugin->distanceBetween(from.latitude, from.longitude, to.latitude, to.longitude);
}

// --- permission and start ---

QCoro::Task<bool> LocationService::requestPermission()
{
    // Resolves to false, without throwing, when there is no plugin, the location service is off,
    // or the foreground permission stays denied; only denied leads to a prompt, while
    // deniedForever gives up at once.
    const std::shared_ptr<GeolocationPlugin> geo = _plugins.find<GeolocationPlugin>();
    if (!geo) {
        logging::warning(lcCore, QStringLiteral("[LocationService] No geolocation service"));
        co_return false;
    }
    QCoro::Task<bool> enabledQuery = geo->isLocationServiceEnabled();
    if (!co_await std::move(enabledQuery))
        co_return false;

    QCoro::Task<LocationPermission> check = geo->checkPermission();
    LocationPermission permission = co_await std::move(check);
    if (permission == LocationPermission::deniedForever)
        co_return false;
    if (permission == LocationPermission::denied) {
        QCoro::Task<LocationPermission> request = geo->requestPermission();
        permission = co_await std::move(request);
        if (permission == LocationPermission::denied || permission == LocationPermission::deniedForever)
            co_return false;
    }

    // Background location is asked for, never required.
    if (const std::shared_ptr<PermissionPlugin> permissions = _plugins.find<PermissionPlugin>()) {
        // The result stays true whatever the answer here; a background status other than denied is
        // left as it is, with no prompt.
        QCoro::Task<PermissionStatus> always = permissions->status(Permission::locationAlways);
        if (co_await std::move(always) == PermissionStatus::denied) {
            QCoro::Task<PermissionStatus> request = permissions->request(Permission::locationAlways);
            if (co_await std::move(request) != PermissionStatus::granted)
                logging::info(lcCore, QStringLiteral("Background location permission denied"));
        }
    }
    co_return true;
}

QCoro::Task<> LocationService::startTracking(HomeAssistantConfig config, std::optional<QString> inHomeTrackerEntityId,
    std::optional<QString> remoteTrackerEntityId)
{
    if (_isTracking) {
        logging::info(lcCore, QStringLiteral("Location tracking already started"));
        co_return;
    }
    // The service may be destroyed while the permission prompt is awaited; self then turns null
    // and the coroutine leaves without touching members.
    QPointer<LocationService> self(this);
    QCoro::Task<bool> permission = requestPermission();
    const bool permitted = co_await std::move(permission);
    if (!self)
        co_return;
    if (!permitted) {
        logging::info(lcCore, QStringLiteral("Location permission not granted"));
        co_return;
    }
    if (_isTracking) { // another start got here first
        logging::info(lcCore, QStringLiteral("Location tracking already started"));
        co_return;
    }

    _isTracking = true;
    // Bumping _run marks every report still in flight from an earlier start as stale.
    ++_run;
    _targets = Targets { std::move(config), std::move(inHomeTrackerEntityId), std::move(remoteTrackerEntityId) };
    try {
        startPositionStream();
    } catch (...) {
        // Not tracking, so the next connection attempt starts again.
        _isTracking = false;
        ++_run;
        _targets.reset();
        throw;
    }
    startPeriodicUpdates();
    // The first report goes out at once rather than after a full reportInterval.
    runDetached(sendPeriodicLocationUpdate(), QStringLiteral("[LocationService] Error sending periodic location"));
    logging::info(lcCore, QStringLiteral("Location tracking started with 5 minute periodic updates"));
}

void LocationService::stopTracking()
{
    cancelSubscription();
    cancelPeriodicTimer();
    _streamRestart.stop();
    _periodicRestart.stop();
    _isTracking = false;
    // Reports already waiting on a position, a webhook or a service call see the new run and
    // return before their next send.
    ++_run;
    _targets.reset();
    _consecutiveErrors = 0;
    logging::info(lcCore, QStringLiteral("Location tracking stopped"));
}

// --- the position stream ---

void LocationService::startPositionStream()
{
    // Drops any previous subscription so that only one stream reports at a time; it dereferences
    // _targets, so a start must have set them.
    cancelSubscription();
    LocationSettings settings;
    settings.accuracy = LocationAccuracy::high;
    settings.distanceFilter = streamDistanceFilter;
    std::unique_ptr<PositionStream> stream = geolocation()->getPositionStream(settings);
    if (!stream)
        throw AppError::exception(QStringLiteral("No position stream"));
    // Ownership passes from the unique_ptr to the Qt parent, so cancelSubscription's deleteLater,
    // or the service's destruction, frees the stream.
    PositionStream *subscription = stream.release();
    subscription->setParent(this);
    _subscription = subscription;

    // Every event of this subscription reports to the targets of this start.
    const Targets targets = *_targets;
    const quint64 run = _run;
    QObject::connect(
        subscription, &PositionStream::positionUpdated, this, [this, targets, run](const GeoPosition &position) {
            runDetached(handleLocationUpdate(position, targets, run),
                QStringLiteral("[LocationService] Error reporting location"));
        });
    // An error drops this subscription and schedules a fresh one after restartDelay; an ended
    // stream does the same, but only while tracking.
    QObject::connect(subscription, &PositionStream::errorOccurred, this, [this](const QString &error) {
        logging::warning(lcCore, QStringLiteral("[LocationService] Position stream error: ") + error);
        restartPositionStream();
    });
    QObject::connect(subscription, &PositionStream::ended, this, [this]() {
        logging::warning(lcCore, QStringLiteral("[LocationService] Position stream ended unexpectedly"));
        if (_isTracking)
            restartPositionStream();
    });
}

void LocationService::restartPositionStream()
{
    cancelSubscription();
    _streamRestart.start();
}

void LocationService::cancelSubscription()
{
    if (!_subscription)
        return;
    // Disconnecting first keeps any signal the stream still emits before its deferred deletion
    // from reaching the handlers above.
    QObject::disconnect(_subscription, nullptr, this, nullptr);
    // Possibly inside one of its own signals: delete it from the event loop.
    _subscription->deleteLater();
    _subscription = nullptr;
}

QCoro::Task<> LocationService::handleLocationUpdate(GeoPosition position, Targets targets, quint64 run)
{
    // _lastPosition survives stopTracking, so after a new start the first position is still
    // measured against the last one reported before.
    if (_lastPosition) {
        const double moved = distance(*_lastPosition, position);
        // Only a real distance below reportDistance is skipped: were reportDistance 50, a 30 m
        // move would return here, while 50 m or a NaN distance would be sent.
        if (!(std::isnan(moved) || moved >= reportDistance))
            co_return;
    }
    // Set before the first wait: a position arriving meanwhile is measured against this one.
    _lastPosition = position;
    logging::info(lcCore,
        QStringLiteral("Location updated: ") + numberText(position.latitude) + QStringLiteral(", ")
            + numberText(position.longitude));

    QPointer<LocationService> self(this);
    // sendLocationWebhook catches its own failures, so the trackers are still updated after a
    // failed post unless the run changed meanwhile.
    QCoro::Task<> webhook = sendLocationWebhook(position, targets.config);
    co_await std::move(webhook);
    if (!self || !isCurrentRun(run))
        co_return;
    QCoro::Task<> trackers
        = updateTrackerEntities(position, targets, run, QStringLiteral("Error sending location to Home Assistant: "));
    co_await std::move(trackers);
}

// --- the periodic reports ---

void LocationService::startPeriodicUpdates()
{
    // Replacing any existing timer and zeroing the error count means each restart begins a fresh
    // streak.
    cancelPeriodicTimer();
    _consecutiveErrors = 0;
    _periodicTimer = new QTimer(this);
    _periodicTimer->setInterval(_periods.reportInterval);
    // The timer repeats every reportInterval, and each tick starts its own detached report.
    QObject::connect(_periodicTimer, &QTimer::timeout, this, [this]() {
        runDetached(sendPeriodicLocationUpdate(), QStringLiteral("[LocationService] Error sending periodic location"));
    });
    _periodicTimer->start();
    logging::info(lcCore, QStringLiteral("[LocationService] Periodic location updates started"));
}

void LocationService::cancelPeriodicTimer()
{
    if (!_periodicTimer)
        return;
    _periodicTimer->stop();
    _periodicTimer->deleteLater();
    _periodicTimer = nullptr;
}

QCoro::Task<> LocationService::sendPeriodicLocationUpdate()
{
    if (!_isTracking || !_targets)
        co_return;
    // Copied now, so a later stop or start cannot redirect this report; a run mismatch after any
    // wait ends it quietly.
    const Targets targets = *_targets;
    const quint64 run = _run;
    QPointer<LocationService> self(this);
    std::exception_ptr failure;
    // Only geolocation() and the position reading can reach the catch, because the webhook and
    // tracker updates catch their own errors; _consecutiveErrors therefore counts failed readings.
    try {
        const std::shared_ptr<GeolocationPlugin> plugin = geolocation();
        LocationSettings settings;
        settings.accuracy = LocationAccuracy::high;
        settings.timeLimit = _periods.positionTimeLimit;
        QCoro::Task<GeoPosition> reading = plugin->getCurrentPosition(settings);
        const GeoPosition position = co_await std::move(reading);
        if (!self || !isCurrentRun(run))
            co_return;
        logging::info(lcCore, QStringLiteral("[LocationService] Sending periodic location update"));
        QCoro::Task<> webhook = sendLocationWebhook(position, targets.config);
        co_await std::move(webhook);
        if (!self || !isCurrentRun(run))
            co_return;
        if (targets.inHomeTrackerEntityId || targets.remoteTrackerEntityId) {
            QCoro::Task<> trackers = updateTrackerEntities(
                position, targets, run, QStringLiteral("[LocationService] Error updating tracker entities: "));
            co_await std::move(trackers);
            if (!self || !isCurrentRun(run))
                co_return;
        }
        // A successful periodic report also becomes the reference for the stream's distance check,
        // and it ends the error streak.
        _lastPosition = position;
        _consecutiveErrors = 0;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that arrives after a stop, a new start or destruction is dropped without being
    // counted.
    if (!failure || !self || !isCurrentRun(run))
        co_return;
    ++_consecutiveErrors;
    logging::warning(lcCore,
        QStringLiteral("[LocationService] Error sending periodic location (attempt ")
            + QString::number(_consecutiveErrors) + QStringLiteral("): ") + errorText(failure));
    // After maxConsecutiveErrors failures in a row the timer is deleted; _periodicRestart
    // recreates it after restartDelay if tracking is still on.
    if (_consecutiveErrors >= maxConsecutiveErrors) {
        logging::warning(
            lcCore, QStringLiteral("[LocationService] Too many consecutive errors, restarting periodic updates..."));
        cancelPeriodicTimer();
        _consecutiveErrors = 0;
        _periodicRestart.start();
    }
}

// --- sending ---

QCoro::Task<> LocationService::sendLocationWebhook(GeoPosition position, HomeAssistantConfig config)
{
    // Never throws: a missing client, a failed device lookup and a failed post all end in a
    // warning, and the timestamp is taken from _now when the payload is built.
    try {
        const QString deviceId = _deviceInfo.getDeviceId();
        const QString deviceName = _deviceInfo.getDeviceName();
        const json::OrderedObject attributes = _deviceInfo.getDeviceAttributes();
        const json::OrderedObject payload = webhookPayload(position, deviceId, deviceName, attributes, _now());
        HomeAssistantService *client = _client;
        if (!client)
            throw AppError::exception(QStringLiteral("No Home Assistant client"));
        const QString id = webhookId;
        QCoro::Task<> post = client->sendWebhook(config, id, payload);
        co_await std::move(post);
        logging::info(lcCore, QStringLiteral("[LocationService] Location sent to Quillane webhook"));
    } catch (...) {
        logging::warning(lcCore,
            QStringLiteral("[LocationService] Error sending location webhook: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> LocationService::updateTrackerEntities(
    GeoPosition position, Targets targets, quint64 run, QString errorPrefix)
{
    // The in-home tracker goes first, then the remote one; each gets its own device_tracker.see
    // call, sent one after the other.
    QStringList trackers;
    if (targets.inHomeTrackerEntityId)
        trackers << *targets.inHomeTrackerEntityId;
    if (targets.remoteTrackerEntityId)
        trackers << *targets.remoteTrackerEntityId;
    QPointer<LocationService> self(this);
    try {
        for (const QString &tracker : std::as_const(trackers)) {
            // Checked before every call, so a stop between the two calls leaves the second unsent.
            if (!self || !isCurrentRun(run))
                co_return;
            const json::OrderedObject data = seePayload(tracker, position);
            HomeAssistantService *client = _client;
            if (!client)
                throw AppError::exception(QStringLiteral("No Home Assistant client"));
            const QString domain = QStringLiteral("device_tracker");
            const QString service = QStringLiteral("see");
            QCoro::Task<> call = client->callServiceWs(domain, service, data);
            co_await std::move(call);
        }
    } catch (...) {
        logging::warning(lcCore, errorPrefix + errorText(std::current_exception()));
    }
}

// --- payloads ---

json::OrderedObject LocationService::webhookPayload(const GeoPosition &position, const QString &deviceId,
    const QString &deviceName, const json::OrderedObject &attributes, const QDateTime &sentAt)
{
    json::OrderedObject payload;
    payload.insert(QStringLiteral("device_id"), deviceId);
    payload.insert(QStringLiteral("device_name"), deviceName);
    payload.insert(QStringLiteral("latitude"), position.latitude);
    payload.insert(QStringLiteral("longitude"), position.longitude);
    // Accuracy is sent under both "accuracy" and "gps_accuracy".
    payload.insert(QStringLiteral("accuracy"), position.accuracy);
    payload.insert(QStringLiteral("gps_accuracy"), position.accuracy);
    payload.insert(QStringLiteral("altitude"), position.altitude);
    payload.insert(QStringLiteral("speed"), position.speed);
    payload.insert(QStringLiteral("heading"), position.heading);
    payload.insert(QStringLiteral("timestamp"), timestampText(sentAt));
    payload.insert(QStringLiteral("attributes"), attributes);
    return payload;
}

json::OrderedObject LocationService::seePayload(const QString &trackerEntityId, const GeoPosition &position)
{
    // gps_accuracy is sent as a whole number, with halves rounded away from zero, so 12.5 becomes
    // 13; NaN, infinities and magnitudes past 2^53, where doubles stop holding every integer,
    // throw instead.
    const double rounded = std::round(position.accuracy);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9007199254740992.0)
        throw AppError::exception(
            QStringLiteral("The position accuracy has no whole number: ") + numberText(position.accuracy));
    QString devId = trackerEntityId;
    // For example, "device_tracker.phone" gives the dev_id "phone".
    devId.remove(QStringLiteral("device_tracker."));
    json::OrderedObject data;
    data.insert(QStringLiteral("dev_id"), devId);
    data.insert(QStringLiteral("gps"), json::OrderedArray { position.latitude, position.longitude });
    data.insert(QStringLiteral("gps_accuracy"), static_cast<qint64>(rounded));
    data.insert(QStringLiteral("battery"), 100);
    data.insert(QStringLiteral("source_type"), QStringLiteral("gps"));
    return data;
}

QString LocationService::timestampText(const QDateTime &time)
{
    // Converted to UTC first, so the text is in UTC with milliseconds whatever time zone the clock
    // returns.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace quillane
