#pragma once

#include "models/app_settings.h"
#include "plugin_api/geolocation_plugin.h"
#include "utils/ordered_json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillane {

class DeviceInfoHelper;
class HomeAssistantService;
class PluginRegistrar;

// The periods of the location reports (shortened by tests).
struct LocationPeriods {
    std::chrono::milliseconds reportInterval { 300000 }; // the periodic report
    std::chrono::milliseconds restartDelay { 30000 }; // before a stream or the periodic reports start again
    std::chrono::milliseconds positionTimeLimit { 60000 }; // the longest wait for the current position
};

// Reports the computer's position to the Home Assistant server while a
// connection is configured: to the location webhook "quillane_location_update"
// and, when trackers are named, to up to two device trackers through
// "device_tracker"/"see". Positions come from the geolocation service's
// stream (every 100 m of movement; sent when at least 50 m from the last one
// reported) and from a report every 300 s (sent whatever the distance). Both
// start again by themselves after errors.
//
// It sends through the application's one Home Assistant client (handed over
// with setHomeAssistantService) and reaches positions only through the
// GeolocationPlugin and PermissionPlugin of its plugin registrar.
class LocationService : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr QLatin1String webhookId { "quillane_location_update" };
    static constexpr double streamDistanceFilter = 100; // metres
    static constexpr double reportDistance = 50; // metres
    static constexpr int maxConsecutiveErrors = 3;

    LocationService(PluginRegistrar &plugins, DeviceInfoHelper &deviceInfo, LocationPeriods periods = LocationPeriods(),
        Clock now = {}, QObject *parent = nullptr);
    ~LocationService() override;

    // The one service of the process, on the process's plugin registrar and
    // device information.
    static LocationService &instance();

    void setHomeAssistantService(HomeAssistantService *client);
    HomeAssistantService *homeAssistantService() const { return _client; }

    // Whether foreground location may be used. Background location is asked
    // for, never required. Errors of the plugins pass out.
    QCoro::Task<bool> requestPermission();
    // Starts both sources once permission is settled; the first periodic
    // report runs on without being awaited. Ignored while tracking. Errors of
    // the permission checks and of subscribing to the stream pass out, and
    // leave the service stopped.
    QCoro::Task<> startTracking(HomeAssistantConfig config, std::optional<QString> inHomeTrackerEntityId,
        std::optional<QString> remoteTrackerEntityId);
    // Stops everything and forgets the configuration; the last position stays.
    void stopTracking();

    bool isTracking() const { return _isTracking; }
    bool hasPositionSubscription() const { return _subscription != nullptr; }
    bool hasPeriodicTimer() const { return _periodicTimer != nullptr; }
    const std::optional<GeoPosition> &lastPosition() const { return _lastPosition; }
    int consecutiveErrors() const { return _consecutiveErrors; }
    const LocationPeriods &periods() const { return _periods; }

    // The webhook body: "device_id", "device_name", "latitude", "longitude",
    // "accuracy", "gps_accuracy", "altitude", "speed", "heading", "timestamp",
    // "attributes", in this order.
    static json::OrderedObject webhookPayload(const GeoPosition &position, const QString &deviceId,
        const QString &deviceName, const json::OrderedObject &attributes, const QDateTime &sentAt);
    // The "see" data for one tracker: "dev_id" (the id without "device_tracker."),
    // "gps", "gps_accuracy" (rounded, halves away from zero), "battery",
    // "source_type". There is no "location_name": Home Assistant takes only a
    // text there and the zone follows from "gps". Throws AppError when the
    // accuracy has no nearest whole number.
    static json::OrderedObject seePayload(const QString &trackerEntityId, const GeoPosition &position);
    // ISO-8601 in UTC with milliseconds, ending in "Z".
    static QString timestampText(const QDateTime &time);

private:
    // Where one tracking run sends its reports.
    struct Targets {
        HomeAssistantConfig config;
        std::optional<QString> inHomeTrackerEntityId;
        std::optional<QString> remoteTrackerEntityId;
    };

    void startPositionStream();
    void restartPositionStream();
    void cancelSubscription();
    QCoro::Task<> handleLocationUpdate(GeoPosition position, Targets targets, quint64 run);

    void startPeriodicUpdates();
    void cancelPeriodicTimer();
    QCoro::Task<> sendPeriodicLocationUpdate();

    QCoro::Task<> sendLocationWebhook(GeoPosition position, HomeAssistantConfig config);
    // The "see" calls, in-home tracker first; the first failure ends them with
    // one log line: errorPrefix followed by the error.
    QCoro::Task<> updateTrackerEntities(GeoPosition position, Targets targets, quint64 run, QString errorPrefix);

    std::shared_ptr<GeolocationPlugin> geolocation() const;
    double distance(const GeoPosition &from, const GeoPosition &to) const;
    bool isCurrentRun(quint64 run) const { return _isTracking && run == _run; }

    PluginRegistrar &_plugins;
    DeviceInfoHelper &_deviceInfo;
    LocationPeriods _periods;
    Clock _now;
    QPointer<HomeAssistantService> _client;

    PositionStream *_subscription = nullptr; // owned
    QTimer *_periodicTimer = nullptr; // owned
    QTimer _streamRestart;
    QTimer _periodicRestart;
    std::optional<GeoPosition> _lastPosition;
    bool _isTracking = false;
    std::optional<Targets> _targets;
    quint64 _run = 0; // counts starts and stops: reports of an ended run send nothing more
    int _consecutiveErrors = 0;
};

} // namespace quillane
