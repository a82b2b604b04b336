// Location reporting against the simulated home on 127.0.0.1: what the
// webhook and the device-tracker calls carry, the 50 m rule, the restarts of
// both sources, permissions, device information, and a whole run on the real
// geolocation plugin replaying an NMEA walk.

#include "plugin_api/plugin_registrar.h"
#include "plugins/qt_geolocation_plugin.h"
#include "services/home_assistant_service.h"
#include "services/location_service.h"
#include "simhome/simhome.h"
#include "support/connected_client.h"
#include "support/log_capture.h"
#include "support/nmea_sources.h"
#include "support/task_runner.h"
#include "utils/app_error.h"
#include "utils/completion.h"
#include "utils/device_info_helper.h"
#include "utils/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

using namespace quillane;
using namespace std::chrono_literals;
using simhome::SimHome;

namespace {

// The fixed clock given to every service; webhook timestamps come from it and not from the
// position, and expectedWebhook relies on that.
const QDateTime sentAt(QDate(2024, 5, 1), QTime(10, 0, 0, 123), Qt::UTC);
// The path the simulated home serves for the location-update webhook; requests to it are counted
// in the tests.
const QString webhookPath = QStringLiteral("/api/webhook/quillane_location_update");

// Fixes altitude, speed, heading and timestamp so expectedWebhook can hard-code them. The default
// accuracy of 12.5 is a half, which the trackers round to 13.
GeoPosition at(double latitude, double longitude, double accuracy = 12.5)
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

// The reference position most tests push first and measure distances from.
const GeoPosition start = at(52.52, 13.405);

// A position due north of `from`, at least `metres` away by the service's formula
// (and by no more than a rounding step).
GeoPosition northOf(const GeoPosition &from, double metres)
{
    GeoPosition to = from;
    // Arc length divided by the plugin's earth radius gives radians; × 180/π converts them to
    // degrees of latitude.
    to.latitude = from.latitude + metres / QtGeolocationPlugin::earthRadius * 180 / std::numbers::pi;
    // Floating-point conversion can leave the haversine distance a hair short. Stepping the
    // latitude up one representable value at a time stops only once the distance reaches metres,
    // so a 50 m row is never 49.999….
    while (QtGeolocationPlugin::haversineDistance(from.latitude, from.longitude, to.latitude, to.longitude) < metres)
        to.latitude = std::nextafter(to.latitude, 90.0);
    return to;
}

// A geolocation service the test drives: it answers the permission queries as
// told, reads the current position as told and hands out streams into which
// the test pushes positions, errors and ends. Distances are the real ones.
class ScriptedGeolocation : public GeolocationPlugin {
public:
    // answer returns current, fail throws "No fix", and hang awaits a Completion that nothing
    // completes, so that read never returns.
    enum class Reading { answer, fail, hang };

    bool enabled = true;
    LocationPermission permission = LocationPermission::always;
    // The permission returned by requestPermission; each request is counted in permissionRequests.
    LocationPermission afterRequest = LocationPermission::always;
    int permissionRequests = 0;
    // When set, the enabled query throws this text.
    std::optional<QString> enabledQueryFailure;
    // When set, getPositionStream throws before recording settings or a stream, so streams keeps
    // its size.
    std::optional<QString> subscribeFailure;

    // Defaults to hang, so the report made at start sends nothing unless a test switches to
    // answer. Stream tests then see only the webhooks of pushed positions.
    Reading reading = Reading::hang;
    GeoPosition current = start;
    int reads = 0;
    // Called with the running read count before the outcome is chosen, so a test can change
    // reading for that very read.
    std::function<void(int read)> onRead = [](int) {};
    QList<LocationSettings> readSettings;

    QList<LocationSettings> streamSettings;
    // QPointer entries turn null once the service destroys a stream, which the tests use to see
    // that a stream was cancelled.
    QList<QPointer<PositionStream>> streams;

    // The newest stream, which the service is currently listening to.
    PositionStream *stream() const { return streams.isEmpty() ? nullptr : streams.last().data(); }
    // Emits on the newest stream; it needs a stream to exist, so tests push only after tracking
    // has started.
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
        // reads counts every attempt, failed or hung, before its outcome is known.
        ++reads;
        onRead(reads);
        readSettings << settings;
        if (reading == Reading::fail)
            throw AppError::exception(QStringLiteral("No fix"));
        if (reading == Reading::hang) {
            // never has nothing that completes it, so the coroutine stays suspended.
            Completion<GeoPosition> never;
            co_return co_await never;
        }
        co_return current;
    }
    std::unique_ptr<PositionStream> getPositionStream(LocationSettings settings) override
    {
        if (subscribeFailure)
            throw AppError::exception(*subscribeFailure);
        streamSettings << settings;
        // The stream is handed to the service; the list keeps only a guarded pointer to it.
        auto stream = std::make_unique<PositionStream>();
        streams << stream.get();
        return stream;
    }
    // The real haversine formula is used, so the 50 m rule is tested on real distances.
    double distanceBetween(
        double startLatitude, double startLongitude, double endLatitude, double endLongitude) const override
    {
        return QtGeolocationPlugin::haversineDistance(startLatitude, startLongitude, endLatitude, endLongitude);
    }
};

// Answers the background-permission checks: status returns always for any permission, and request
// counts calls and returns afterRequest.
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

// Computer name, machine id, product name and build number; expectedWebhook and the attribute
// checks hard-code these same values.
DeviceInfo desk()
{
    return DeviceInfo { QStringLiteral("QUILLANE-DESK"), QStringLiteral("{6D0F2C8A-1B3E-4F5A-9C7D-2E8B4A6F1C3D}"),
        QStringLiteral("Windows 11 Pro"), 22631 };
}

LocationPeriods quickPeriods()
{
    LocationPeriods periods;
    periods.reportInterval = 10s; // only the report at start, unless a test says otherwise
    // A short restart delay lets stream and periodic restarts happen well within the QTRY waits.
    periods.restartDelay = 60ms;
    // The time limit the periodic read is expected to carry.
    periods.positionTimeLimit = 100ms;
    return periods;
}

// Collects the service_data of device_tracker calls in the order received. Each is re-serialized
// compactly so it can be compared as text; calls to other domains are skipped.
QStringList trackerCallData(const SimHome &home)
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

// The dev_id of each tracker call in order, e.g. front_hall then phone_tracker for the two-tracker
// row.
QStringList devIds(const SimHome &home)
{
    QStringList ids;
    for (const QString &data : trackerCallData(home))
        ids << QJsonDocument::fromJson(data.toUtf8()).object().value(QStringLiteral("dev_id")).toString();
    return ids;
}

// QList::value gives an empty call for a missing index, so a missing webhook compares as an empty
// string instead of crashing.
QString webhookBody(const SimHome &home, int index)
{
    return QString::fromUtf8(home.webhookCalls().value(index).body);
}

} // namespace

// Each test gets its own log capture, simulated home, connected HomeAssistantService, registrar
// with scripted plugins, device info helper and service under test.
class TestLocationService : public QObject {
    Q_OBJECT

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<SimHome> home;
    std::unique_ptr<HomeAssistantService> client;
    std::unique_ptr<PluginRegistrar> registrar;
    // Shared so the registrar and the test both hold the scripted plugins, and the test can keep
    // scripting them after registration.
    std::shared_ptr<ScriptedGeolocation> geo;
    std::shared_ptr<ScriptedPermissions> permissions;
    std::unique_ptr<DeviceInfoHelper> deviceInfo;
    std::unique_ptr<LocationService> service;

    // Builds the service on the given periods and device reader, with the fixed sentAt clock. The
    // old service is reset first so it is gone before the DeviceInfoHelper it was given is
    // replaced.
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
        // The service was built on the old registrar, so it is destroyed before that registrar.
        service.reset();
        registrar = std::make_unique<PluginRegistrar>();
        auto geolocation = std::make_shared<QtGeolocationPlugin>(std::move(sources));
        QVERIFY(registrar->registerPlugin(geolocation));
        // The permission plugin is built on the same geolocation plugin the service reads from.
        QVERIFY(registrar->registerPlugin(std::make_shared<DesktopPermissionPlugin>(geolocation)));
        makeService();
    }

    // True only if the start task succeeded and the service is tracking. A start refused for lack
    // of permission succeeds but returns false here.
    bool startTracking(std::optional<QString> inHome = std::nullopt, std::optional<QString> remote = std::nullopt)
    {
        const auto started = runTask(service->startTracking(configOf(*home), std::move(inHome), std::move(remote)));
        return started.succeeded() && service->isTracking();
    }

    // Pushes a stream position and waits until it has been posted (or, when
    // it is not to be reported, gives it time to be).
    bool pushAndSettle(const GeoPosition &position, bool reported)
    {
        // Counts the webhooks first, so only the one caused by this push is awaited.
        const int before = int(home->webhookCalls().size());
        geo->push(position);
        // A reported position waits up to 5 s for exactly one more webhook. An unreported one
        // waits a fixed 100 ms and must leave the count unchanged.
        if (reported)
            return QTest::qWaitFor([&]() { return home->webhookCalls().size() == before + 1; }, 5000);
        QTest::qWait(100);
        return home->webhookCalls().size() == before;
    }

    // Builds the exact webhook text with fixed key order. Numbers use the shortest round-trip form
    // (52.52, 12.5), the unrounded accuracy is repeated as gps_accuracy, and altitude, speed,
    // heading, timestamp and attributes come from at(), sentAt and desk().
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
    void init()
    {
        log = std::make_unique<LogCapture>();
        home = std::make_unique<SimHome>();
        // The home must listen before the client can connect to it.
        QVERIFY(home->listen());
        client = std::make_unique<HomeAssistantService>();
        QVERIFY(connectToHome(*client, *home));
        registrar = std::make_unique<PluginRegistrar>();
        geo = std::make_shared<ScriptedGeolocation>();
        permissions = std::make_shared<ScriptedPermissions>();
        QVERIFY(registrar->registerPlugin(geo));
        QVERIFY(registrar->registerPlugin(permissions));
        makeService();
        // Drops what connecting and setting up recorded, so each test's request and frame counts
        // start at zero.
        home->clearRecords();
    }

    // Tears down in dependency order: the service before the helper and registrar it refers to,
    // and the client before the home it is connected to.
    void cleanup()
    {
        service.reset();
        deviceInfo.reset();
        registrar.reset();
        geo.reset();
        permissions.reset();
        client.reset();
        home.reset();
        // Checked only after the whole stack is gone, so teardown logging is covered too.
        QVERIFY2(!log->contains(QStringLiteral("simhome-token")), "no token in the log");
        log.reset();
    }

    // --- what goes out ---

    void thePeriodicReportCarriesTheWebhookAndTrackerData()
    {
        // Lets the report made at start complete, so it produces the webhook and both tracker
        // calls.
        geo->reading = ScriptedGeolocation::Reading::answer;
        QVERIFY(startTracking(QStringLiteral("device_tracker.quillane_desk"), QStringLiteral("quillane_remote")));
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Periodic location updates started")));
        QVERIFY(log->containsLine(QStringLiteral("Location tracking started with 5 minute periodic updates")));

        // The single report at start yields two tracker calls (in-home, then remote) and one
        // webhook.
        QTRY_COMPARE(trackerCallData(*home).size(), 2);
        QCOMPARE(home->webhookCalls().size(), 1);
        QCOMPARE(home->webhookCalls()[0].webhookId, QStringLiteral("quillane_location_update"));
        QCOMPARE(webhookBody(*home, 0), expectedWebhook(start, desk().machineId));
        // The webhook is a POST without an Authorization header, apart from the call_service
        // frames on the client channel.
        const QList<simhome::HttpRequest> posts = home->requestsTo(webhookPath);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].method, QByteArray("POST"));
        QVERIFY(!posts[0].hasHeader("Authorization"));

        // In-home tracker first; no "location_name" (Home Assistant refuses a null one).
        const QList<simhome::ReceivedFrame> calls = home->framesOfType(QStringLiteral("call_service"));
        // Only the frame's tail is compared, so the message id may vary; start's 12.5 accuracy
        // shows up here as 13.
        QVERIFY(calls[0].text.endsWith(QStringLiteral(
            "\"domain\":\"device_tracker\",\"service\":\"see\",\"service_data\":{\"dev_id\":\"quillane_desk\","
            "\"gps\":[52.52,13.405],\"gps_accuracy\":13,\"battery\":100,\"source_type\":\"gps\"}}")));
        QVERIFY(calls[1].text.endsWith(QStringLiteral(
            "\"service_data\":{\"dev_id\":\"quillane_remote\",\"gps\":[52.52,13.405],\"gps_accuracy\":13,"
            "\"battery\":100,\"source_type\":\"gps\"}}")));
        // The home took both.
        const QJsonObject tracker = home->state(QStringLiteral("device_tracker.quillane_desk"));
        // The state read back shows the simulated home applied the see call.
        QCOMPARE(
            tracker.value(QStringLiteral("attributes")).toObject().value(QStringLiteral("latitude")).toDouble(), 52.52);
        QVERIFY(home->hasEntity(QStringLiteral("device_tracker.quillane_remote")));

        QTRY_VERIFY(service->lastPosition().has_value());
        QCOMPARE(service->lastPosition()->latitude, 52.52);
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Sending periodic location update")));
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Location sent to Quillane webhook")));
        // Any logged line containing Error fails the test.
        QVERIFY(!log->contains(QStringLiteral("Error")));

        // What the sources were asked for.
        QCOMPARE(geo->readSettings.value(0).timeLimit, std::optional<std::chrono::milliseconds>(100ms));
        QCOMPARE(geo->readSettings.value(0).accuracy, LocationAccuracy::high);
        QCOMPARE(geo->streamSettings.value(0).distanceFilter, 100.0);
    }

    // 49 and 49.99 m stay below the threshold; 50 m and 120 m are reported, so the threshold
    // includes exactly 50 m.
    void theStreamReportsFromFiftyMetres_data()
    {
        QTest::addColumn<double>("metres");
        QTest::addColumn<bool>("reported");
        QTest::newRow("49 m") << 49.0 << false;
        QTest::newRow("49.99 m") << 49.99 << false;
        QTest::newRow("50 m") << 50.0 << true;
        QTest::newRow("120 m") << 120.0 << true;
    }

    void theStreamReportsFromFiftyMetres()
    {
        QFETCH(double, metres);
        QFETCH(bool, reported);
        QVERIFY(startTracking());
        // The first position after the start is always reported.
        QVERIFY(pushAndSettle(start, true));
        QVERIFY(log->containsLine(QStringLiteral("Location updated: 52.52, 13.405")));
        QCOMPARE(webhookBody(*home, 0), expectedWebhook(start, desk().machineId));

        const GeoPosition next = northOf(start, metres);
        QVERIFY(pushAndSettle(next, reported));
        // An unreported position leaves lastPosition at start, so the next position would be
        // measured from start.
        QCOMPARE(service->lastPosition()->latitude, reported ? next.latitude : start.latitude);
        // A second webhook exists only when the row expects a report.
        if (reported)
            QCOMPARE(webhookBody(*home, 1), expectedWebhook(next, desk().machineId));
        // With no tracker ids, not even reported positions produce tracker calls.
        QVERIFY(trackerCallData(*home).isEmpty()); // no trackers named
    }

    void aFailedTrackerCallSkipsTheRestAndIsNoPeriodicError()
    {
        LocationPeriods periods = quickPeriods();
        // Several periodic reports within the wait, each with a failing in-home call.
        periods.reportInterval = 40ms;
        makeService(periods);
        geo->reading = ScriptedGeolocation::Reading::answer;
        // Every call_service result fails with this code and message.
        home->faults().failResults(
            QStringLiteral("call_service"), QStringLiteral("home_assistant_error"), QStringLiteral("No such tracker."));
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk"), QStringLiteral("device_tracker.phone")));
        // Several periodic reports, each with a failing in-home call.
        QTRY_VERIFY_WITH_TIMEOUT(
            log->count(QStringLiteral("[LocationService] Error updating tracker entities: ")) >= 3, 10000);
        QVERIFY(log->contains(QStringLiteral("[LocationService] Error updating tracker entities: {code: "
                                             "home_assistant_error, message: No such tracker.}")));
        // The remote tracker is never called after the in-home one failed.
        QVERIFY(!devIds(*home).contains(QStringLiteral("phone")));
        // The in-home call was made; only the remote call after it was skipped.
        QVERIFY(devIds(*home).contains(QStringLiteral("desk")));
        // The webhook went out, the position counts, and no report counts as failed.
        QVERIFY(!home->webhookCalls().isEmpty());
        QVERIFY(service->lastPosition().has_value());
        // A failed tracker call does not count as a failed periodic report.
        QCOMPARE(service->consecutiveErrors(), 0);
        QVERIFY(!log->contains(QStringLiteral("Error sending periodic location")));
        QVERIFY(!log->contains(QStringLiteral("Too many consecutive errors")));
    }

    // A device_tracker. prefix is stripped, a bare id is kept as is, and the in-home id is called
    // before the remote one.
    void theTrackersNamedGetTheirCalls_data()
    {
        QTest::addColumn<std::optional<QString>>("inHome");
        QTest::addColumn<std::optional<QString>>("remote");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>() << QStringList();
        QTest::newRow("remote only") << std::optional<QString>()
                                     << std::optional<QString>(QStringLiteral("device_tracker.garage"))
                                     << QStringList { QStringLiteral("garage") };
        QTest::newRow("both, one without prefix")
            << std::optional<QString>(QStringLiteral("device_tracker.front_hall"))
            << std::optional<QString>(QStringLiteral("phone_tracker"))
            << QStringList { QStringLiteral("front_hall"), QStringLiteral("phone_tracker") };
    }

    void theTrackersNamedGetTheirCalls()
    {
        QFETCH(std::optional<QString>, inHome);
        QFETCH(std::optional<QString>, remote);
        QFETCH(QStringList, ids);
        QVERIFY(startTracking(inHome, remote));
        QVERIFY(pushAndSettle(start, true));
        QTRY_COMPARE(devIds(*home), ids);
        // A short extra wait to see that no tracker call follows the first ones.
        QTest::qWait(50);
        QCOMPARE(devIds(*home), ids);
        // One webhook: the pushed position. The report at start never sends, because reads hang by
        // default.
        QCOMPARE(home->webhookCalls().size(), 1);
    }

    void accuraciesAreRoundedForTheTrackers_data()
    {
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<int>("rounded");
        // Halves round away from zero (12.5 → 13, 0.5 → 1); round-half-to-even would give 12 and
        // 0.
        QTest::newRow("12.5") << 12.5 << 13;
        QTest::newRow("12.49") << 12.49 << 12;
        QTest::newRow("0.5") << 0.5 << 1;
        QTest::newRow("7") << 7.0 << 7;
    }

    void accuraciesAreRoundedForTheTrackers()
    {
        QFETCH(double, accuracy);
        QFETCH(int, rounded);
        // Only an in-home tracker, so exactly one tracker call per report.
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk")));
        const GeoPosition position = at(52.52, 13.405, accuracy);
        QVERIFY(pushAndSettle(position, true));
        QTRY_COMPARE(trackerCallData(*home).size(), 1);
        QCOMPARE(QJsonDocument::fromJson(trackerCallData(*home)[0].toUtf8())
                     .object()
                     .value(QStringLiteral("gps_accuracy"))
                     .toInt(),
            rounded);
        // The webhook keeps the accuracy as measured.
        QCOMPARE(webhookBody(*home, 0), expectedWebhook(position, desk().machineId));
    }

    void anAccuracyWithoutWholeNumberSkipsTheTrackers()
    {
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk"), QStringLiteral("device_tracker.phone")));
        // A NaN accuracy still gets its webhook sent.
        QVERIFY(pushAndSettle(at(52.52, 13.405, std::nan("")), true));
        // The tracker step fails on the NaN before any call is made.
        QTRY_VERIFY(log->containsLine(QStringLiteral(
            "Error sending location to Home Assistant: Exception: The position accuracy has no whole number: nan")));
        QVERIFY(trackerCallData(*home).isEmpty());
        // Both accuracy fields go out as null.
        QVERIFY(webhookBody(*home, 0).contains(QStringLiteral("\"accuracy\":null,\"gps_accuracy\":null")));
    }

    // --- the periodic reports ---

    void threeFailedReadsRestartThePeriodicReports()
    {
        LocationPeriods periods = quickPeriods();
        // Reports every 80 ms; reads fail until the fourth.
        periods.reportInterval = 80ms;
        periods.restartDelay = 300ms; // long enough for the test to see the service without a timer
        makeService(periods);
        geo->reading = ScriptedGeolocation::Reading::fail;
        const QString restartLine
            = QStringLiteral("[LocationService] Restarting periodic updates after error recovery");
        bool fourthAfterRestart = false;
        // Runs before the outcome is chosen, so read 4 itself answers; it also notes whether the
        // restart was already logged.
        geo->onRead = [&](int read) {
            if (read == 4) {
                fourthAfterRestart = log->containsLine(restartLine);
                geo->reading = ScriptedGeolocation::Reading::answer; // the read after the restart answers
            }
        };
        // What the service is when it restarts, however late that is seen.
        int readsAtRestart = -1;
        // Values that fail the checks below if the restart line never appears.
        bool timerAtRestart = true;
        // Captures the read count and the timer at the moment the restart is logged.
        const int observer = logging::addObserver([&](QtMsgType, const QString &, const QString &line) {
            if (line == restartLine) {
                readsAtRestart = geo->reads;
                timerAtRestart = service->hasPeriodicTimer();
            }
        });
        // Removes the observer on any exit, since it captures locals by reference.
        const auto removeObserver = qScopeGuard([observer] { logging::removeObserver(observer); });
        QVERIFY(startTracking());
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Too many consecutive errors")), 5000);
        // Attempts 1 to 3: the read at start plus two timer reads.
        for (int attempt = 1; attempt <= 3; ++attempt)
            QVERIFY(log->containsLine(QStringLiteral("[LocationService] Error sending periodic location (attempt ")
                + QString::number(attempt) + QStringLiteral("): Exception: No fix")));
        QVERIFY(log->containsLine(
            QStringLiteral("[LocationService] Too many consecutive errors, restarting periodic updates...")));
        // Already zero before the restart fires.
        QCOMPARE(service->consecutiveErrors(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(log->containsLine(restartLine), 5000);
        // Between the third failure and the restart: no read, no timer.
        QCOMPARE(readsAtRestart, 3);
        QVERIFY(!timerAtRestart);
        QVERIFY(service->hasPeriodicTimer());
        // One "started" line at start and one from the restart.
        QCOMPARE(log->count(QStringLiteral("[LocationService] Periodic location updates started")), 2);
        QTRY_VERIFY_WITH_TIMEOUT(geo->reads >= 4, 5000);
        // No report with the restart itself: the fourth read comes from the new timer.
        QVERIFY(fourthAfterRestart);
        QTRY_VERIFY(home->webhookCalls().size() >= 1);
        QTRY_VERIFY(service->lastPosition().has_value());
        // The fourth read succeeded, so no error is counted.
        QCOMPARE(service->consecutiveErrors(), 0);
    }

    void aStopCancelsAPendingPeriodicRestart()
    {
        LocationPeriods periods = quickPeriods();
        // A 40 ms interval reaches three failures quickly.
        periods.reportInterval = 40ms;
        periods.restartDelay = 300ms; // the stop comes well within it
        makeService(periods);
        geo->reading = ScriptedGeolocation::Reading::fail;
        QVERIFY(startTracking());
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Too many consecutive errors")), 5000);
        QVERIFY(!log->contains(QStringLiteral("Restarting periodic updates")));
        // The stop lands within the 300 ms restart delay.
        service->stopTracking();
        // 300 + 2 × 40 = 380 ms, longer than the delay plus one interval, so a restart that
        // survived the stop would have logged and read by now.
        QTest::qWait(int((periods.restartDelay + periods.reportInterval * 2).count()));
        QVERIFY(!log->contains(QStringLiteral("Restarting periodic updates")));
        // Only the three failed reads before the stop.
        QCOMPARE(geo->reads, 3);
    }

    // --- the position stream ---

    void aStreamErrorRestartsTheStreamLater()
    {
        QVERIFY(startTracking());
        QCOMPARE(geo->streams.size(), 1);
        // Emitting on the current stream stands for a failing position source.
        Q_EMIT geo->stream()->errorOccurred(QStringLiteral("[geolocation/source-error] The position source failed"));
        QCOMPARE(geo->streams.size(), 1); // not at once: after the restart delay
        QVERIFY(log->containsLine(QStringLiteral(
            "[LocationService] Position stream error: [geolocation/source-error] The position source failed")));
        // The failed subscription is dropped at once, before any restart.
        QVERIFY(!service->hasPositionSubscription());
        // The QPointer turns null when the service destroys the failed stream.
        QTRY_VERIFY(geo->streams[0].isNull()); // cancelled

        QTRY_VERIFY_WITH_TIMEOUT(
            log->containsLine(QStringLiteral("[LocationService] Restarting position stream after error")), 5000);
        // The restart made a second stream.
        QCOMPARE(geo->streams.size(), 2);
        QVERIFY(service->hasPositionSubscription());
        // Positions on the new stream are reported as before.
        QVERIFY(pushAndSettle(start, true)); // the new stream reports
    }

    void aStopWithinTheDelayPreventsTheStreamRestart()
    {
        QVERIFY(startTracking());
        // The error is followed at once by a stop, inside the 60 ms delay.
        Q_EMIT geo->stream()->errorOccurred(QStringLiteral("boom"));
        service->stopTracking();
        QVERIFY(log->containsLine(QStringLiteral("Location tracking stopped")));
        // 3 × 60 ms = 180 ms, three full restart delays.
        QTest::qWait(int(quickPeriods().restartDelay.count() * 3));
        QVERIFY(!log->contains(QStringLiteral("Restarting position stream")));
        // No second stream was made after the stop.
        QCOMPARE(geo->streams.size(), 1);
        QVERIFY(!service->isTracking());
    }

    void theEndOfTheStreamRestartsIt()
    {
        QVERIFY(startTracking());
        // An end is handled like an error: the subscription is dropped and a new stream follows
        // after the delay.
        Q_EMIT geo->stream()->ended();
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Position stream ended unexpectedly")));
        QVERIFY(!service->hasPositionSubscription());
        QTRY_COMPARE_WITH_TIMEOUT(geo->streams.size(), 2, 5000);
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Restarting position stream after error")));
    }

    void aStreamThatCannotBeMadeAgainIsRetried()
    {
        QVERIFY(startTracking());
        // Every resubscribe now throws until the failure is cleared.
        geo->subscribeFailure = QStringLiteral("Source gone");
        Q_EMIT geo->stream()->errorOccurred(QStringLiteral("boom"));
        // The failed resubscribe is logged as a stream error with the thrown text.
        QTRY_VERIFY_WITH_TIMEOUT(
            log->containsLine(QStringLiteral("[LocationService] Position stream error: Exception: Source gone")), 5000);
        geo->subscribeFailure.reset();
        // Failed attempts add no stream, so a count of 2 means a later retry succeeded once the
        // failure was cleared.
        QTRY_COMPARE_WITH_TIMEOUT(geo->streams.size(), 2, 5000);
        QVERIFY(service->hasPositionSubscription());
    }

    // --- start and stop ---

    void aSecondStartKeepsTheFirstConfiguration()
    {
        // A second home; the second start points at it.
        SimHome other;
        QVERIFY(other.listen());
        QVERIFY(startTracking(QStringLiteral("device_tracker.first")));
        // The second start succeeds without changing anything.
        QVERIFY(runTask(service->startTracking(configOf(other), QStringLiteral("device_tracker.second"), std::nullopt))
                    .succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Location tracking already started")));
        // No second stream is opened.
        QCOMPARE(geo->streams.size(), 1);
        QVERIFY(pushAndSettle(start, true));
        QTRY_COMPARE(devIds(*home), QStringList { QStringLiteral("first") });
        // The first configuration's home and tracker get everything; the second home gets nothing.
        QVERIFY(other.webhookCalls().isEmpty());
    }

    void stopKeepsTheLastPosition()
    {
        QVERIFY(startTracking());
        QVERIFY(pushAndSettle(start, true));
        service->stopTracking();
        QVERIFY(log->containsLine(QStringLiteral("Location tracking stopped")));
        QVERIFY(!service->isTracking());
        QVERIFY(!service->hasPositionSubscription());
        QVERIFY(!service->hasPeriodicTimer());
        // The last position survives the stop.
        QCOMPARE(service->lastPosition()->latitude, start.latitude);

        // After a new start the first position is measured against the one before the stop.
        QVERIFY(startTracking());
        QCOMPARE(geo->streams.size(), 2);
        // 20 m from the kept position is under 50 m, so it is not reported.
        QVERIFY(pushAndSettle(northOf(start, 20), false));
        // 60 m from start passes; the unreported 20 m position did not become the reference.
        QVERIFY(pushAndSettle(northOf(start, 60), true));
    }

    // permission and afterRequest are the foreground answers before and after a request. always
    // and alwaysAfterRequest are the background ones. requests and backgroundRequests count the
    // requests of each kind.
    void permission_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<LocationPermission>("permission");
        QTest::addColumn<LocationPermission>("afterRequest");
        QTest::addColumn<PermissionStatus>("always");
        QTest::addColumn<PermissionStatus>("alwaysAfterRequest");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("backgroundRequests");
        QTest::addColumn<bool>("backgroundDeniedLine");
        const auto granted = PermissionStatus::granted;
        const auto denied = PermissionStatus::denied;
        // Disabled services and denied-for-ever refuse without asking for anything.
        QTest::newRow("services disabled") << false << LocationPermission::always << LocationPermission::always
                                           << granted << granted << false << 0 << 0 << false;
        QTest::newRow("denied for ever") << true << LocationPermission::deniedForever << LocationPermission::always
                                         << granted << granted << false << 0 << 0 << false;
        // Denied, then whileInUse after one request: granted, and the background status is already
        // granted, so it is not asked for.
        QTest::newRow("denied, then allowed") << true << LocationPermission::denied << LocationPermission::whileInUse
                                              << granted << granted << true << 1 << 0 << false;
        QTest::newRow("denied, then refused") << true << LocationPermission::denied << LocationPermission::denied
                                              << granted << granted << false << 1 << 0 << false;
        QTest::newRow("denied, then denied for ever")
            << true << LocationPermission::denied << LocationPermission::deniedForever << granted << granted << false
            << 1 << 0 << false;
        // An undetermined permission counts as granted without a request.
        QTest::newRow("undetermined") << true << LocationPermission::unableToDetermine << LocationPermission::denied
                                      << granted << granted << true << 0 << 0 << false;
        // whileInUse with background denied leads to one background request. Its refusal is logged
        // but the result is still granted.
        QTest::newRow("background refused") << true << LocationPermission::whileInUse << LocationPermission::always
                                            << denied << denied << true << 0 << 1 << true;
        // A background denial lifted by the request: granted, with no denial line.
        QTest::newRow("background given when asked") << true << LocationPermission::always << LocationPermission::always
                                                     << denied << granted << true << 0 << 1 << false;
    }

    void permission()
    {
        QFETCH(bool, enabled);
        QFETCH(LocationPermission, permission);
        QFETCH(LocationPermission, afterRequest);
        QFETCH(PermissionStatus, always);
        QFETCH(PermissionStatus, alwaysAfterRequest);
        QFETCH(bool, granted);
        QFETCH(int, requests);
        QFETCH(int, backgroundRequests);
        QFETCH(bool, backgroundDeniedLine);
        geo->enabled = enabled;
        geo->permission = permission;
        geo->afterRequest = afterRequest;
        permissions->always = always;
        permissions->afterRequest = alwaysAfterRequest;
        // The task's value is the overall granted answer.
        QCOMPARE(runTask(service->requestPermission()).value, std::optional<bool>(granted));
        QCOMPARE(geo->permissionRequests, requests);
        QCOMPARE(permissions->requests, backgroundRequests);
        QCOMPARE(log->containsLine(QStringLiteral("Background location permission denied")), backgroundDeniedLine);
    }

    void withoutPermissionTrackingStaysStopped()
    {
        geo->enabled = false;
        // The start succeeds but does not begin tracking.
        QVERIFY(runTask(service->startTracking(configOf(*home), std::nullopt, std::nullopt)).succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Location permission not granted")));
        QVERIFY(!service->isTracking());
        QVERIFY(geo->streams.isEmpty());
        // Neither the stream nor the periodic read was started.
        QCOMPARE(geo->reads, 0);
        // The next attempt asks again.
        geo->enabled = true;
        QVERIFY(startTracking());
    }

    void errorsDuringTheStartReachTheCaller_data()
    {
        QTest::addColumn<bool>("inTheQuery");
        QTest::newRow("enabled query") << true;
        QTest::newRow("subscribing") << false;
    }

    void errorsDuringTheStartReachTheCaller()
    {
        QFETCH(bool, inTheQuery);
        (inTheQuery ? geo->enabledQueryFailure : geo->subscribeFailure) = QStringLiteral("Location backend crashed");
        const auto started = runTask(service->startTracking(configOf(*home), std::nullopt, std::nullopt));
        QVERIFY(started.failed());
        // The error reaches the caller with the thrown text behind "Exception: ".
        QCOMPARE(started.errorText(), QStringLiteral("Exception: Location backend crashed"));
        QVERIFY(!service->isTracking());
        // No periodic timer is left running and no read happened.
        QVERIFY(!service->hasPeriodicTimer());
        QCOMPARE(geo->reads, 0);
        geo->enabledQueryFailure.reset();
        geo->subscribeFailure.reset();
        QVERIFY(startTracking()); // not left half started
    }

    // --- device information ---

    void aComputerWithoutMachineIdReportsAStableId()
    {
        // An empty machineId makes the helper derive the id from the computer name.
        makeService(quickPeriods(), []() {
            DeviceInfo info = desk();
            info.machineId.clear();
            return info;
        });
        QVERIFY(startTracking());
        QVERIFY(pushAndSettle(start, true));
        const QString fallback = DeviceInfoHelper::fallbackDeviceId(QStringLiteral("QUILLANE-DESK"));
        QCOMPARE(webhookBody(*home, 0), expectedWebhook(start, fallback));
        // Upper and lower case of the same name give the same id.
        QCOMPARE(fallback, DeviceInfoHelper::fallbackDeviceId(QStringLiteral("quillane-desk")));
        QVERIFY(fallback != DeviceInfoHelper::fallbackDeviceId(QStringLiteral("OTHER-PC")));
        // Version 5 (Sha1) is name-based, so the id stays stable from run to run.
        QVERIFY(QUuid::fromString(fallback).version() == QUuid::Sha1);
    }

    void unreadableDeviceInformationFailsTheWebhookOnly()
    {
        int readings = 0;
        // The reader throws every time.
        makeService(quickPeriods(), [&readings]() -> DeviceInfo {
            ++readings;
            throw AppError::exception(QStringLiteral("Device information unavailable"));
        });
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk")));
        geo->push(start);
        // 80 m passes the 50 m rule, so both positions are reported.
        geo->push(northOf(start, 80));
        // The tracker calls go out without device information.
        QTRY_COMPARE(trackerCallData(*home).size(), 2);
        // Each webhook attempt fails on its own.
        QCOMPARE(log->count(QStringLiteral(
                     "[LocationService] Error sending location webhook: Exception: Device information unavailable")),
            2);
        QVERIFY(home->webhookCalls().isEmpty());
        QCOMPARE(readings, 2); // a failed read is tried again
    }

    void deviceInformationIsReadOnce()
    {
        int readings = 0;
        // Counts reader calls and returns the desk information.
        DeviceInfoHelper helper([&readings]() {
            ++readings;
            return desk();
        });
        QCOMPARE(helper.getDeviceId(), desk().machineId);
        QCOMPARE(helper.getDeviceName(), QStringLiteral("QUILLANE-DESK"));
        // Platform from the helper, product and build from the reader, in this key order.
        QCOMPARE(helper.getDeviceAttributes().toJsonText(),
            QByteArray("{\"platform\":\"") + DeviceInfoHelper::platformName().toUtf8()
                + QByteArray("\",\"product_name\":\"Windows 11 Pro\",\"build_number\":22631}"));
        helper.getDeviceAttributes();
        // One read for id, name and two attribute calls: the first result is kept.
        QCOMPARE(readings, 1);
    }

    void thisComputerHasADeviceIdentity()
    {
        // The real reader on this machine; only non-emptiness can be checked.
        const DeviceInfo info = readSystemDeviceInfo();
        QVERIFY(!info.computerName.isEmpty());
        QVERIFY(!info.productName.isEmpty());
        // A default helper reads the system, so its name matches the direct read.
        DeviceInfoHelper helper;
        QVERIFY(!helper.getDeviceId().isEmpty());
        QCOMPARE(helper.getDeviceName(), info.computerName);
    }

    void withoutAClientNothingIsSent()
    {
        // No client: the webhook and tracker paths each fail with their own message.
        service->setHomeAssistantService(nullptr);
        // Tracking starts anyway; the missing client shows only when sending.
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk")));
        geo->push(start);
        QTRY_VERIFY(log->containsLine(
            QStringLiteral("Error sending location to Home Assistant: Exception: No Home Assistant client")));
        QVERIFY(log->containsLine(
            QStringLiteral("[LocationService] Error sending location webhook: Exception: No Home Assistant client")));
        // No HTTP request of any kind reaches the home.
        QVERIFY(home->requests().isEmpty());
    }

    // --- on the real geolocation plugin ---

    void aWalkReplayedThroughQtPositioning()
    {
        // The real QtGeolocationPlugin and DesktopPermissionPlugin on an NMEA replay replace the
        // scripted plugins.
        useQtPositioning(nmeaReplay(QStringLiteral("nmea_walk_120m.nmea")));
        QVERIFY(startTracking(QStringLiteral("device_tracker.quillane_desk")));

        // The stream gives the fixes at 0 m and 120 m (every 100 m); the
        // report at start reads the first fix.
        QTRY_COMPARE_WITH_TIMEOUT(home->webhookCalls().size(), 3, 5000);
        QTRY_COMPARE(trackerCallData(*home).size(), 3);
        // A further 100 ms to confirm no fourth webhook follows.
        QTest::qWait(100);
        QCOMPARE(home->webhookCalls().size(), 3);
        QList<int> metres;
        for (const simhome::WebhookCall &call : home->webhookCalls()) {
            const QJsonObject body = call.json().toObject();
            // Each webhook's distance from start, rounded to whole metres. The list is sorted
            // because the report at start and the first stream fix may arrive in either order.
            metres << int(std::lround(
                QtGeolocationPlugin::haversineDistance(52.52, 13.405, body.value(QStringLiteral("latitude")).toDouble(),
                    body.value(QStringLiteral("longitude")).toDouble())));
            // Accuracy and altitude come from the replayed fixes for all three webhooks.
            QCOMPARE(body.value(QStringLiteral("accuracy")).toDouble(), 12.5);
            QCOMPARE(body.value(QStringLiteral("altitude")).toDouble(), 34.5);
        }
        std::sort(metres.begin(), metres.end());
        QCOMPARE(metres, (QList<int> { 0, 0, 120 }));
        // One periodic report (at start) and two stream positions.
        QCOMPARE(log->count(QStringLiteral("[LocationService] Sending periodic location update")), 1);
        QCOMPARE(log->count(QStringLiteral("Location updated: ")), 2);
        for (const QString &data : trackerCallData(*home))
            QVERIFY(data.contains(QStringLiteral("\"gps_accuracy\":13")));
        service->stopTracking();
    }

    void withoutAPositionSourceNothingStarts()
    {
        // A factory that yields no position source.
        useQtPositioning([](QObject *) -> QGeoPositionInfoSource * { return nullptr; });
        QVERIFY(runTask(service->startTracking(configOf(*home), std::nullopt, std::nullopt)).succeeded());
        // Without a source the start succeeds, but the permission is not granted and tracking does
        // not begin.
        QVERIFY(log->containsLine(QStringLiteral("Location permission not granted")));
        QVERIFY(!service->isTracking());
    }
};

QTEST_GUILESS_MAIN(TestLocationService)
#include "test_location_service.moc"
