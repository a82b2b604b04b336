#pragma once

// The frame of the location-reporting tests: a geolocation service the test
// drives, the simulated home on 127.0.0.1 with a connected client, and the
// location service between them, fresh for every test function.

#include "plugin_api/plugin_registrar.h"
#include "plugins/qt_geolocation_plugin.h"
#include "services/home_assistant_service.h"
#include "services/location_service.h"
#include "simhome/simhome.h"
#include "support/barriers.h"
#include "support/connected_client.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "utils/app_error.h"
#include "utils/completion.h"
#include "utils/device_info_helper.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>

namespace location_bench {

using namespace quillane;
using namespace std::chrono_literals;
using simhome::SimHome;

inline const QDateTime sentAt(QDate(2024, 5, 1), QTime(10, 0, 0, 123), Qt::UTC);
inline const QString webhookPath = QStringLiteral("/api/webhook/quillane_location_update");
inline const QString sentLine = QStringLiteral("[LocationService] Location sent to Quillane webhook");

inline GeoPosition at(double latitude, double longitude, double accuracy = 12.5)
{
    GeoPosition position;
    position.latitude = latitude;
    position.longitude = longitude;
    position.accuracy = accuracy;
    position.altitude = 34.5;
    position.speed = 1.5;
    position.heading = 270;
    position.timestamp = QDateTime(QDate(2024, 5, 1), QTime(9, 59), Qt::UTC);
    return position;
}

inline const GeoPosition start = at(52.52, 13.405);

// A position due north of `from`, at least `metres` away by the service's formula
// (and by no more than a rounding step).
inline GeoPosition northOf(const GeoPosition &from, double metres)
{
    GeoPosition to = from;
    to.latitude = from.latitude + metres / QtGeolocationPlugin::earthRadius * 180 / std::numbers::pi;
    while (QtGeolocationPlugin::haversineDistance(from.latitude, from.longitude, to.latitude, to.longitude) < metres)
        to.latitude = std::nextafter(to.latitude, 90.0);
    return to;
}

// A geolocation service the test drives: it answers the permission queries as
// told, reads the current position as told and hands out streams into which
// the test pushes positions, errors and ends. Distances are the real ones,
// unless the test gives the one every measure gives.
class ScriptedGeolocation : public GeolocationPlugin {
public:
    enum class Reading { answer, fail, hang };

    bool enabled = true;
    LocationPermission permission = LocationPermission::always;
    LocationPermission afterRequest = LocationPermission::always;
    int permissionRequests = 0;
    std::optional<QString> enabledQueryFailure;
    std::optional<QString> subscribeFailure; // for the next subscription only

    Reading reading = Reading::hang;
    GeoPosition current = start;
    int reads = 0;
    std::function<void(int read)> onRead = [](int) {};
    QList<LocationSettings> readSettings;

    QList<LocationSettings> streamSettings;
    QList<QPointer<PositionStream>> streams;
    std::optional<double> measured; // set: every distance, in metres

    PositionStream *stream() const { return streams.isEmpty() ? nullptr : streams.last().data(); }
    void push(const GeoPosition &position) { Q_EMIT stream()->positionUpdated(position); }

    QCoro::Task<bool> isLocationServiceEnabled() override
    {
        if (enabledQueryFailure)
            throw AppError::exception(*enabledQueryFailure);
        co_return enabled;
    }
    QCoro::Task<LocationPermission> checkPermission() override { co_return permission; }
    QCoro::Task<LocationPermission> requestPermission() override
    {
        ++permissionRequests;
        co_return afterRequest;
    }
    QCoro::Task<GeoPosition> getCurrentPosition(LocationSettings settings) override
    {
        ++reads;
        onRead(reads);
        readSettings << settings;
        if (reading == Reading::fail)
            throw AppError::exception(QStringLiteral("No fix"));
        if (reading == Reading::hang) {
            Completion<GeoPosition> never;
            co_return co_await never;
        }
        co_return current;
    }
    std::unique_ptr<PositionStream> getPositionStream(LocationSettings settings) override
    {
        if (subscribeFailure)
            throw AppError::exception(*std::exchange(subscribeFailure, std::nullopt));
        streamSettings << settings;
        auto stream = std::make_unique<PositionStream>();
        streams << stream.get();
        return stream;
    }
    double distanceBetween(
        double startLatitude, double startLongitude, double endLatitude, double endLongitude) const override
    {
        return measured.value_or(
            QtGeolocationPlugin::haversineDistance(startLatitude, startLongitude, endLatitude, endLongitude));
    }
};

class ScriptedPermissions : public PermissionPlugin {
public:
    PermissionStatus always = PermissionStatus::granted;
    PermissionStatus afterRequest = PermissionStatus::granted;
    int requests = 0;

    QCoro::Task<PermissionStatus> status(Permission) override { co_return always; }
    QCoro::Task<PermissionStatus> request(Permission) override
    {
        ++requests;
        co_return afterRequest;
    }
};

inline DeviceInfo desk()
{
    return DeviceInfo { QStringLiteral("QUILLANE-DESK"), QStringLiteral("{6D0F2C8A-1B3E-4F5A-9C7D-2E8B4A6F1C3D}"),
        QStringLiteral("Windows 11 Pro"), 22631 };
}

inline LocationPeriods quickPeriods()
{
    LocationPeriods periods;
    periods.reportInterval = 10s; // only the report at start, unless a test says otherwise
    periods.restartDelay = 60ms;
    periods.positionTimeLimit = 100ms;
    return periods;
}

inline QStringList trackerCallData(const SimHome &home)
{
    QStringList data;
    for (const simhome::ReceivedFrame &frame : home.framesOfType(QStringLiteral("call_service"))) {
        const QJsonObject object = frame.json.toObject();
        if (object.value(QStringLiteral("domain")).toString() == QStringLiteral("device_tracker"))
            data << QString::fromUtf8(
                QJsonDocument(object.value(QStringLiteral("service_data")).toObject()).toJson(QJsonDocument::Compact));
    }
    return data;
}

inline QStringList devIds(const SimHome &home)
{
    QStringList ids;
    for (const QString &data : trackerCallData(home))
        ids << QJsonDocument::fromJson(data.toUtf8()).object().value(QStringLiteral("dev_id")).toString();
    return ids;
}

inline QString webhookBody(const SimHome &home, int index)
{
    return QString::fromUtf8(home.webhookCalls().value(index).body);
}

class LocationTestCase : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<SimHome> home;
    std::unique_ptr<HomeAssistantService> client;
    std::unique_ptr<PluginRegistrar> registrar;
    std::shared_ptr<ScriptedGeolocation> geo;
    std::shared_ptr<ScriptedPermissions> permissions;
    std::unique_ptr<DeviceInfoHelper> deviceInfo;
    std::unique_ptr<LocationService> service;

    void makeService(LocationPeriods periods = quickPeriods(), DeviceInfoHelper::Reader reader = desk)
    {
        service.reset();
        deviceInfo = std::make_unique<DeviceInfoHelper>(std::move(reader));
        service = std::make_unique<LocationService>(*registrar, *deviceInfo, periods, []() { return sentAt; });
        service->setHomeAssistantService(client.get());
    }

    // The real geolocation and permission plugins on these sources, in place of the scripted ones.
    void useQtPositioning(PositionSourceFactory sources)
    {
        service.reset();
        registrar = std::make_unique<PluginRegistrar>();
        auto geolocation = std::make_shared<QtGeolocationPlugin>(std::move(sources));
        QVERIFY(registrar->registerPlugin(geolocation));
        QVERIFY(registrar->registerPlugin(std::make_shared<DesktopPermissionPlugin>(geolocation)));
        makeService();
    }

    bool startTracking(std::optional<QString> inHome = std::nullopt, std::optional<QString> remote = std::nullopt)
    {
        const auto started = runTask(service->startTracking(configOf(*home), std::move(inHome), std::move(remote)));
        return started.succeeded() && service->isTracking();
    }

    // Pushes a stream position and waits until its report has gone out. One not
    // to be reported is followed by a position 50 m from the last reported one:
    // its report comes after anything the first would have sent, and only while
    // the last reported position is still the one before the first. Either way
    // exactly one report went out, of the position expected.
    bool pushAndSettle(const GeoPosition &position, bool reported)
    {
        const qsizetype before = home->webhookCalls().size();
        const int updated = log->count(QStringLiteral("Location updated: "));
        const int sent = log->count(sentLine);
        const std::optional<GeoPosition> reference = service->lastPosition();
        geo->push(position);
        GeoPosition expected = position;
        if (!reported) {
            if (!reference)
                return false;
            expected = northOf(*reference, 50);
            geo->push(expected);
        }
        const auto lastLatitude = [&]() {
            return home->webhookCalls().isEmpty()
                ? 0.0
                : home->webhookCalls().constLast().json().toObject().value(QStringLiteral("latitude")).toDouble();
        };
        if (!QTest::qWaitFor(
                [&]() { return log->count(sentLine) > sent && lastLatitude() == expected.latitude; }, 5000))
            return false;
        return log->count(QStringLiteral("Location updated: ")) == updated + 1
            && home->webhookCalls().size() == before + 1;
    }

    QString expectedWebhook(const GeoPosition &position, const QString &deviceId) const
    {
        return QStringLiteral("{\"device_id\":\"") + deviceId
            + QStringLiteral("\",\"device_name\":\"QUILLANE-DESK\",\"latitude\":")
            + QString::number(position.latitude, 'g', QLocale::FloatingPointShortest)
            + QStringLiteral(",\"longitude\":")
            + QString::number(position.longitude, 'g', QLocale::FloatingPointShortest)
            + QStringLiteral(",\"accuracy\":") + QString::number(position.accuracy, 'g', QLocale::FloatingPointShortest)
            + QStringLiteral(",\"gps_accuracy\":")
            + QString::number(position.accuracy, 'g', QLocale::FloatingPointShortest)
            + QStringLiteral(
                ",\"altitude\":34.5,\"speed\":1.5,\"heading\":270,\"timestamp\":\"2024-05-01T10:00:00.123Z\","
                "\"attributes\":{\"platform\":\"")
            + DeviceInfoHelper::platformName()
            + QStringLiteral("\",\"product_name\":\"Windows 11 Pro\",\"build_number\":22631}}");
    }

private Q_SLOTS:
    void init();
    void cleanup();
};

} // namespace location_bench
