// The geolocation and permission plugins on QtPositioning, fed with real
// positions from NMEA logs replayed by QNmeaPositionInfoSource.

#include "plugins/host_plugins.h"
#include "plugins/qt_geolocation_plugin.h"
#include "support/memory_credential_store.h"
#include "support/nmea_sources.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QGeoCoordinate>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace quillane;
using namespace std::chrono_literals;

namespace {

// Each call builds its own plugin on nmeaReplay of the named log, so every plugin replays the log
// from its first fix.
std::shared_ptr<QtGeolocationPlugin> replaying(const QString &fileName)
{
    return std::make_shared<QtGeolocationPlugin>(nmeaReplay(fileName));
}

// The factory returns nullptr, so the plugin has no position source; the distance tests need none
// and the disabled-service tests rely on it.
std::shared_ptr<QtGeolocationPlugin> withoutSource()
{
    return std::make_shared<QtGeolocationPlugin>([](QObject *) -> QGeoPositionInfoSource * { return nullptr; });
}

// Only distanceFilter differs from the defaults; 0 lets every fix through, as the "no filter" row
// shows with all five fixes.
LocationSettings filtered(double metres)
{
    LocationSettings settings;
    settings.distanceFilter = metres;
    return settings;
}

// Each spy entry is one positionUpdated emission, whose first argument is the GeoPosition.
QList<GeoPosition> positionsOf(const QSignalSpy &spy)
{
    QList<GeoPosition> positions;
    for (const QList<QVariant> &call : spy)
        positions << call.at(0).value<GeoPosition>();
    return positions;
}

// Metres from the log's first fix, to the nearest metre.
QList<int> metresFromStart(const QList<GeoPosition> &positions)
{
    // Measured from 52.52, 13.405, the log's first fix, and rounded with lround, so a fix 104.4 m
    // away counts as 104 and the expected lists can be whole metres.
    QList<int> metres;
    for (const GeoPosition &position : positions)
        metres << int(
            std::lround(QtGeolocationPlugin::haversineDistance(52.52, 13.405, position.latitude, position.longitude)));
    return metres;
}

// Another replay of the log, started after the one under test, gives its last
// fix (the walk's end, `length` metres from the start) after every fix of that one.
bool aLaterReplayHasEnded(const QString &fileName, int length)
{
    // The witness uses filter 0 so it sees every fix; the wait gives up after 10 s and returns
    // false, which fails the caller's QVERIFY.
    const auto plugin = replaying(fileName);
    const std::unique_ptr<PositionStream> witness = plugin->getPositionStream(filtered(0));
    QSignalSpy positions(witness.get(), &PositionStream::positionUpdated);
    return QTest::qWaitFor(
        [&]() { return !positions.isEmpty() && metresFromStart(positionsOf(positions)).constLast() == length; }, 10000);
}

} // namespace

class TestGeolocationPlugin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Tolerates the warning QNmeaPositionInfoSource gives when the log cannot be opened, which
        // anUnreadableSourceIsAStreamError causes on purpose.
        failOnUnexpectedWarnings({ QStringLiteral("QNmeaPositionInfoSource: cannot open QIODevice data source") });
    }
    void distanceBetween_data()
    {
        QTest::addColumn<double>("startLatitude");
        QTest::addColumn<double>("startLongitude");
        QTest::addColumn<double>("endLatitude");
        QTest::addColumn<double>("endLongitude");
        QTest::addColumn<double>("metres");
        // One degree of arc on a sphere of this radius; every row is a multiple of it.
        const double degree = 6378137.0 * std::numbers::pi / 180; // 111319.49 m
        QTest::newRow("same point") << 52.52 << 13.405 << 52.52 << 13.405 << 0.0;
        QTest::newRow("one degree north") << 52.0 << 13.0 << 53.0 << 13.0 << degree;
        QTest::newRow("one degree east on the equator") << 0.0 << 10.0 << 0.0 << 11.0 << degree;
        // From the pole any longitude is 90 degrees of arc from the equator, so the 45 is ignored.
        QTest::newRow("pole to equator") << 90.0 << 0.0 << 0.0 << 45.0 << 90 * degree;
        // 179.5 to -179.5 is one degree once the longitude difference wraps, not 359.
        QTest::newRow("across the date line") << 0.0 << 179.5 << 0.0 << -179.5 << degree;
    }

    void distanceBetween()
    {
        QFETCH(double, startLatitude);
        QFETCH(double, startLongitude);
        QFETCH(double, endLatitude);
        QFETCH(double, endLongitude);
        QFETCH(double, metres);
        const auto plugin = withoutSource();
        const double distance = plugin->distanceBetween(startLatitude, startLongitude, endLatitude, endLongitude);
        // A tolerance of 1e-6 m, so the plugin must use exactly the radius these rows assume.
        QVERIFY2(std::fabs(distance - metres) < 1e-6, qPrintable(QString::number(distance, 'f', 9)));
    }

    void distanceUsesItsOwnEarthRadius()
    {
        // Qt's distanceTo takes a mean radius of 6371007.2 m: about 124 m less per degree.
        const double ours = QtGeolocationPlugin::haversineDistance(52.0, 13.0, 53.0, 13.0);
        const double qts = QGeoCoordinate(52.0, 13.0).distanceTo(QGeoCoordinate(53.0, 13.0));
        // One degree north gives a gap of about 124 m; it would fall to near 0 if the plugin used
        // Qt's radius.
        QVERIFY2(ours - qts > 100, qPrintable(QString::number(ours - qts)));
        QCOMPARE(QtGeolocationPlugin::earthRadius, 6378137.0);
    }

    void currentPositionReadsTheNextFix()
    {
        const auto plugin = replaying(QStringLiteral("nmea_walk_120m.nmea"));
        const auto read = runTask(plugin->getCurrentPosition(LocationSettings()));
        QVERIFY2(read.succeeded(), qPrintable(read.errorText()));
        const GeoPosition &position = *read.value;
        QCOMPARE(position.latitude, 52.52);
        QCOMPARE(position.longitude, 13.405);
        QCOMPARE(position.accuracy, 12.5);
        QCOMPARE(position.altitude, 34.5);
        // 2 knots is 2 × 1852 m per hour, about 1.0289 m/s; the tolerance allows for the
        // knots-to-metres conversion.
        QVERIFY(std::fabs(position.speed - 2 * 1852.0 / 3600) < 1e-4); // 2 knots
        QCOMPARE(position.heading, 90.0);
        QCOMPARE(position.timestamp, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
    }

    void currentPositionEndsAtItsTimeLimit()
    {
        // runTask waits up to 30 s, so only the 150 ms limit can end the read, and the error text
        // carries that limit in milliseconds.
        const auto plugin = replaying(QStringLiteral("nmea_no_fix.nmea"));
        LocationSettings settings;
        settings.timeLimit = 150ms;
        const auto read = runTask(plugin->getCurrentPosition(settings), 30000);
        QVERIFY(read.failed());
        QCOMPARE(read.errorText(), QStringLiteral("[geolocation/timeout] No position within 150 ms"));
    }

    void ourOwnTimerEndsACurrentPositionRead()
    {
        // A source that never answers and never times out by itself.
        auto log = std::make_shared<SourceLog>();
        // The source swallows update requests, so nothing but the plugin's own timer can end the
        // read.
        log->ignoreRequests = true;
        QtGeolocationPlugin plugin(nmeaReplayWatched(QStringLiteral("nmea_walk_120m.nmea"), log));
        LocationSettings settings;
        settings.timeLimit = 150ms;
        const auto read = runTask(plugin.getCurrentPosition(settings), 30000);
        QCOMPARE(read.errorText(), QStringLiteral("[geolocation/timeout] No position within 150 ms"));
        // After the timeout the source is stopped once and then deleted.
        QCOMPARE(log->alive, 0);
        QCOMPARE(log->stops, 1); // stopped before it was deleted
    }

    void whetherASourceExistsIsAskedOnce()
    {
        auto log = std::make_shared<SourceLog>();
        const auto plugin
            = std::make_shared<QtGeolocationPlugin>(nmeaReplayWatched(QStringLiteral("nmea_walk_120m.nmea"), log));
        DesktopPermissionPlugin permissions(plugin);
        // Every entry point runs three times: service check, permission check and request, the
        // permission plugin, a read, and a stream; each stream is destroyed at the end of its
        // round.
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(runTask(plugin->isLocationServiceEnabled()).value, std::optional<bool>(true));
            QCOMPARE(runTask(plugin->checkPermission()).value,
                std::optional<LocationPermission>(LocationPermission::always));
            QCOMPARE(runTask(plugin->requestPermission()).value,
                std::optional<LocationPermission>(LocationPermission::always));
            QCOMPARE(runTask(permissions.request(Permission::locationAlways)).value,
                std::optional<PermissionStatus>(PermissionStatus::granted));
            QVERIFY(runTask(plugin->getCurrentPosition(LocationSettings())).succeeded());
            const std::unique_ptr<PositionStream> stream = plugin->getPositionStream(filtered(0));
        }
        // Across all those calls the source is asked once which positioning methods it has, so the
        // answer is kept.
        QCOMPARE(log->methodQueries, 1);
        // The answer "none" is kept too.
        int asked = 0;
        // Counts factory calls; returning nullptr means there is no source.
        QtGeolocationPlugin none([&asked](QObject *) -> QGeoPositionInfoSource * {
            ++asked;
            return nullptr;
        });
        QVERIFY(!none.hasPositionSource());
        QCOMPARE(runTask(none.isLocationServiceEnabled()).value, std::optional<bool>(false));
        QVERIFY(runTask(none.getCurrentPosition(LocationSettings())).failed());
        // hasPositionSource, the service check and the failed read together call the factory once,
        // so a missing source is also remembered.
        QCOMPARE(asked, 1);
    }

    void anEndedReadOrStreamStopsItsSource()
    {
        auto log = std::make_shared<SourceLog>();
        QtGeolocationPlugin plugin(nmeaReplayWatched(QStringLiteral("nmea_walk_120m.nmea"), log));
        // A finished single read stops its source once and deletes it.
        QVERIFY(runTask(plugin.getCurrentPosition(LocationSettings())).succeeded());
        QCOMPARE(log->stops, 1);
        QCOMPARE(log->alive, 0);

        std::unique_ptr<PositionStream> stream = plugin.getPositionStream(filtered(0));
        QSignalSpy positions(stream.get(), &PositionStream::positionUpdated);
        // Waiting for a first position ensures the stream's source was started before it is reset.
        QTRY_VERIFY(!positions.isEmpty());
        const int stopsBefore = log->stops;
        stream.reset(); // a cancelled subscription
        QCOMPARE(log->stops, stopsBefore + 1);
        QCOMPARE(log->alive, 0);
    }

    void streamDeliversAPositionPerFilterDistance_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<double>("filter");
        QTest::addColumn<QList<int>>("metres");
        // Fixes every 30 m (0 to 120) and every 52 m (0 to 260).
        QTest::newRow("100 m over a 120 m walk")
            << QStringLiteral("nmea_walk_120m.nmea") << 100.0 << QList<int> { 0, 120 };
        // Fixes at 0, 52, 104, 156, 208 and 260 m: 104 is delivered because it lies 104 m from 0,
        // 156 is only 52 m past 104, so the filter measures from the last delivered fix, not from
        // the start.
        QTest::newRow("100 m over a 260 m walk")
            << QStringLiteral("nmea_walk_260m.nmea") << 100.0 << QList<int> { 0, 104, 208 };
        // Fixes at 30 and 90 m lie 30 m past a delivered one and are dropped; 60 and 120 lie 60 m
        // past and pass.
        QTest::newRow("50 m over a 120 m walk")
            << QStringLiteral("nmea_walk_120m.nmea") << 50.0 << QList<int> { 0, 60, 120 };
        QTest::newRow("no filter") << QStringLiteral("nmea_walk_120m.nmea") << 0.0 << QList<int> { 0, 30, 60, 90, 120 };
    }

    void streamDeliversAPositionPerFilterDistance()
    {
        QFETCH(QString, log);
        QFETCH(double, filter);
        QFETCH(QList<int>, metres);
        const auto plugin = replaying(log);
        // Connected after the call: nothing is delivered inside it.
        std::unique_ptr<PositionStream> stream = plugin->getPositionStream(filtered(filter));
        QSignalSpy positions(stream.get(), &PositionStream::positionUpdated);
        QSignalSpy errors(stream.get(), &PositionStream::errorOccurred);
        // Waits up to 5 s for the expected count; extra positions could still follow.
        QTRY_COMPARE_WITH_TIMEOUT(positions.size(), metres.size(), 5000);
        // The witness replay started later, so once it reaches the walk's end the tested one has
        // delivered all it will, and a surplus would show in the next compare.
        QVERIFY(aLaterReplayHasEnded(log, log.contains(QLatin1String("260")) ? 260 : 120)); // nothing more comes
        QCOMPARE(metresFromStart(positionsOf(positions)), metres);
        QVERIFY(errors.isEmpty());
    }

    void deletingTheStreamEndsTheSubscription()
    {
        const auto plugin = replaying(QStringLiteral("nmea_walk_120m.nmea"));
        std::unique_ptr<PositionStream> stream = plugin->getPositionStream(filtered(0));
        int delivered = 0;
        // With the stream as context, the connection goes away when the stream is destroyed.
        QObject::connect(
            stream.get(), &PositionStream::positionUpdated, stream.get(), [&delivered, &stream](const GeoPosition &) {
                ++delivered;
                // deleteLater defers the deletion until control returns to the event loop, since
                // the stream is still emitting.
                stream->deleteLater(); // inside its own signal
                // release keeps the unique_ptr from deleting the stream a second time at the end
                // of the test.
                stream.release();
            });
        QTRY_COMPARE(delivered, 1);
        QVERIFY(aLaterReplayHasEnded(QStringLiteral("nmea_walk_120m.nmea"), 120));
        // Still 1 after the replay has ended: no position reaches a stream once it is deleted.
        QCOMPARE(delivered, 1);
    }

    void anUnreadableSourceIsAStreamError()
    {
        // The missing log makes QNmeaPositionInfoSource warn and the stream report an error.
        const auto plugin = replaying(QStringLiteral("no_such_log.nmea"));
        std::unique_ptr<PositionStream> stream = plugin->getPositionStream(filtered(100));
        QSignalSpy errors(stream.get(), &PositionStream::errorOccurred);
        QSignalSpy ended(stream.get(), &PositionStream::ended);
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(),
            QStringLiteral("[geolocation/access-denied] The position source cannot be accessed"));
        // An error does not emit ended, so a listener must watch errorOccurred separately.
        QVERIFY(ended.isEmpty());
    }

    void withoutASourceTheServiceIsDisabled()
    {
        const auto plugin = withoutSource();
        QVERIFY(!plugin->hasPositionSource());
        QCOMPARE(runTask(plugin->isLocationServiceEnabled()).value, std::optional<bool>(false));
        // Without a source both checking and requesting permission answer denied, nothing is asked
        // of a user.
        QCOMPARE(
            runTask(plugin->checkPermission()).value, std::optional<LocationPermission>(LocationPermission::denied));
        QCOMPARE(
            runTask(plugin->requestPermission()).value, std::optional<LocationPermission>(LocationPermission::denied));
        const auto read = runTask(plugin->getCurrentPosition(LocationSettings()));
        QCOMPARE(read.errorText(), QStringLiteral("[geolocation/service-disabled] Location services are disabled"));
        // getPositionStream throws GeolocationError at once instead of returning a stream; QFAIL
        // is reached only if no exception comes.
        try {
            plugin->getPositionStream(filtered(100));
            QFAIL("a stream without a source");
        } catch (const GeolocationError &error) {
            QCOMPARE(error.code(), QStringLiteral("service-disabled"));
        }
    }

    void permissionsFollowThePositionSource_data()
    {
        QTest::addColumn<bool>("hasSource");
        QTest::addColumn<LocationPermission>("location");
        QTest::addColumn<PermissionStatus>("always");
        // A source gives always and granted; no source gives denied in both plugins.
        QTest::newRow("a source") << true << LocationPermission::always << PermissionStatus::granted;
        QTest::newRow("no source") << false << LocationPermission::denied << PermissionStatus::denied;
    }

    void permissionsFollowThePositionSource()
    {
        QFETCH(bool, hasSource);
        QFETCH(LocationPermission, location);
        QFETCH(PermissionStatus, always);
        const auto geolocation = hasSource ? replaying(QStringLiteral("nmea_walk_120m.nmea")) : withoutSource();
        DesktopPermissionPlugin permissions(geolocation);
        QCOMPARE(runTask(geolocation->isLocationServiceEnabled()).value, std::optional<bool>(hasSource));
        QCOMPARE(runTask(geolocation->checkPermission()).value, std::optional<LocationPermission>(location));
        QCOMPARE(runTask(geolocation->requestPermission()).value, std::optional<LocationPermission>(location));
        QCOMPARE(
            runTask(permissions.status(Permission::locationAlways)).value, std::optional<PermissionStatus>(always));
        QCOMPARE(
            runTask(permissions.request(Permission::locationAlways)).value, std::optional<PermissionStatus>(always));
    }

    void theHostRegistersBothOnItsPositionSources()
    {
        HostPluginOptions options;
        options.credentials = std::make_shared<MemoryCredentialStore>();
        options.auth = FirebaseAuthConfig::emulator(QStringLiteral("127.0.0.1:9"));
        // The host builds its geolocation plugin from these sources, so the permission plugin it
        // registers sees a source.
        options.positionSources = nmeaReplay(QStringLiteral("nmea_walk_120m.nmea"));
        PluginRegistrar registrar;
        const QStringList names = registerHostPlugins(registrar, options);
        // Indexes 3 and 5 are the two plugins' places in the fixed registration order.
        QCOMPARE(names.indexOf(QStringLiteral("GeolocationPlugin")), 3);
        QCOMPARE(names.indexOf(QStringLiteral("PermissionPlugin")), 5);

        const auto geolocation = registrar.find<GeolocationPlugin>();
        const auto permissions = registrar.find<PermissionPlugin>();
        QVERIFY(geolocation && permissions);
        QCOMPARE(runTask(permissions->status(Permission::locationAlways)).value,
            std::optional<PermissionStatus>(PermissionStatus::granted));
        const auto read = runTask(geolocation->getCurrentPosition(LocationSettings()));
        QVERIFY2(read.succeeded(), qPrintable(read.errorText()));
        QCOMPARE(read.value->latitude, 52.52);
    }
};

// A QCoreApplication event loop is enough for the QTRY waits, the replays and deleteLater.
QTEST_GUILESS_MAIN(TestGeolocationPlugin)
#include "test_geolocation_plugin.moc"
