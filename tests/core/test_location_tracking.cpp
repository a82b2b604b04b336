// Location tracking against the simulated home on 127.0.0.1: the restarts of
// the position stream, start and stop, permissions, and a whole run on the real
// geolocation plugin replaying an NMEA walk.

#include "support/connected_client.h"
#include "support/expected_warning.h"
#include "support/location_test_case.h"
#include "support/nmea_sources.h"
#include "support/task_runner.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QSignalSpy>
#include <QTest>

using namespace location_bench;

// Each test drives the service through members shared from LocationTestCase. geo->streams keeps
// one entry per position stream the service has opened, and an entry turns null once that stream
// is cancelled, so its size counts every stream made so far, live or not.
class TestLocationTracking : public LocationTestCase {
    Q_OBJECT

private Q_SLOTS:
    // --- the position stream ---

    void aStreamErrorRestartsTheStreamLater()
    {
        QVERIFY(startTracking());
        // A successful start opens exactly one stream, and the restart tests count up from here.
        QCOMPARE(geo->streams.size(), 1);
        expectWarning(QStringLiteral("[LocationService] Position stream error: [geolocation/source-error]"));
        // An error on the live stream is logged as a warning, declared first with expectWarning.
        // It drops the subscription and schedules a restart instead of reopening the stream at
        // once.
        Q_EMIT geo->stream()->errorOccurred(QStringLiteral("[geolocation/source-error] The position source failed"));
        QCOMPARE(geo->streams.size(), 1); // not at once: after the restart delay
        QVERIFY(log->containsLine(QStringLiteral(
            "[LocationService] Position stream error: [geolocation/source-error] The position source failed")));
        // The subscription is gone synchronously, before any restart timer has run.
        QVERIFY(!service->hasPositionSubscription());
        QTRY_VERIFY(geo->streams[0].isNull()); // cancelled

        // The restart delay fits within the 5000 ms allowed here, and this log line marks the
        // moment the new stream was opened.
        QTRY_VERIFY_WITH_TIMEOUT(
            log->containsLine(QStringLiteral("[LocationService] Restarting position stream after error")), 5000);
        // There are two entries: the cancelled first one, now null, and the new stream.
        QCOMPARE(geo->streams.size(), 2);
        QVERIFY(service->hasPositionSubscription());
        // The start position is pushed on the new stream with true, the expectation that it
        // produces a report, which shows the restarted stream is wired to reporting.
        QVERIFY(pushAndSettle(start, true)); // the new stream reports
    }

    void aStopWithinTheDelayPreventsTheStreamRestart()
    {
        QVERIFY(startTracking());
        expectWarning(QStringLiteral("[LocationService] Position stream error: boom"));
        Q_EMIT geo->stream()->errorOccurred(QStringLiteral("boom"));
        // Stopping right after the error, while the restart is still waiting on its delay, has to
        // cancel that pending restart.
        service->stopTracking();
        QVERIFY(log->containsLine(QStringLiteral("Location tracking stopped")));
        // This lets every timer due within one restart delay fire. Had the restart survived the
        // stop, it would have run by now and logged its line.
        QVERIFY(timersDueWithinHaveFired(quickPeriods().restartDelay));
        QVERIFY(!log->contains(QStringLiteral("Restarting position stream")));
        // There is still only the errored stream: no replacement was opened.
        QCOMPARE(geo->streams.size(), 1);
        QVERIFY(!service->isTracking());
    }

    void theEndOfTheStreamRestartsIt()
    {
        QVERIFY(startTracking());
        expectWarning(QStringLiteral("[LocationService] Position stream ended unexpectedly"));
        // An unexpected end is handled like an error: a warning, a dropped subscription and the
        // same delayed restart, logged with the "after error" line.
        Q_EMIT geo->stream()->ended();
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Position stream ended unexpectedly")));
        QVERIFY(!service->hasPositionSubscription());
        QTRY_COMPARE_WITH_TIMEOUT(geo->streams.size(), 2, 5000);
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Restarting position stream after error")));
    }

    void aStreamThatCannotBeMadeAgainIsRetried()
    {
        QVERIFY(startTracking());
        geo->subscribeFailure = QStringLiteral("Source gone"); // the first restart fails, the next one not
        expectWarning(QStringLiteral("[LocationService] Position stream error: boom"));
        // The failed re-subscribe goes down the same error path, with its thrown message prefixed
        // by "Exception: ", and so schedules yet another restart.
        expectWarning(QStringLiteral("[LocationService] Position stream error: Exception: Source gone"));
        Q_EMIT geo->stream()->errorOccurred(QStringLiteral("boom"));
        QTRY_VERIFY_WITH_TIMEOUT(
            log->containsLine(QStringLiteral("[LocationService] Position stream error: Exception: Source gone")), 5000);
        // The failed attempt adds no entry: 1 stream at start, still 1 after the failed restart,
        // and 2 after the restart that works.
        QTRY_COMPARE_WITH_TIMEOUT(geo->streams.size(), 2, 5000);
        QVERIFY(service->hasPositionSubscription());
    }

    // --- start and stop ---

    void aSecondStartKeepsTheFirstConfiguration()
    {
        // A second simulated home gives the ignored start a different target, so any traffic
        // reaching it would show.
        SimHome other;
        QVERIFY(other.listen());
        QVERIFY(startTracking(QStringLiteral("device_tracker.first")));
        // The second start still completes without error; it only logs and keeps the first home
        // and tracker.
        QVERIFY(runTask(service->startTracking(configOf(other), QStringLiteral("device_tracker.second"), std::nullopt))
                    .succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Location tracking already started")));
        QCOMPARE(geo->streams.size(), 1);
        QVERIFY(pushAndSettle(start, true));
        // The report lands on the first home under the first tracker name, and the second home
        // stays untouched.
        QTRY_COMPARE(devIds(*home), QStringList { QStringLiteral("first") });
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
        // Stopping also ends the periodic timer, not only the stream.
        QVERIFY(!service->hasPeriodicTimer());
        // The last position survives the stop, and the restart below depends on it.
        QCOMPARE(service->lastPosition()->latitude, start.latitude);

        // After a new start the first position is measured against the one before the stop.
        QVERIFY(startTracking());
        QCOMPARE(geo->streams.size(), 2);
        // Moving 20 m north of start gives false: measured from the kept position, it is under the
        // distance that triggers a report, which the walk test puts at every 100 m.
        QVERIFY(pushAndSettle(northOf(start, 20), false));
    }

    // Each row gives the device state and the expected outcome. The state is whether location
    // services are on, the foreground permission before and after a request, and the background
    // status before and after its request. The outcome is the task's result, how many of each
    // request were made, and whether the background denial is logged.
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
        // With services off nothing is asked, whatever the permissions say, and the result is
        // false.
        QTest::newRow("services disabled") << false << LocationPermission::always << LocationPermission::always
                                           << granted << granted << false << 0 << 0 << false;
        // A permission denied for ever is not asked again: no request is made and the result is
        // false, although a request would have returned always.
        QTest::newRow("denied for ever") << true << LocationPermission::deniedForever << LocationPermission::always
                                         << granted << granted << false << 0 << 0 << false;
        QTest::newRow("denied, then allowed") << true << LocationPermission::denied << LocationPermission::whileInUse
                                              << granted << granted << true << 1 << 0 << false;
        QTest::newRow("denied, then refused") << true << LocationPermission::denied << LocationPermission::denied
                                              << granted << granted << false << 1 << 0 << false;
        QTest::newRow("denied, then denied for ever")
            << true << LocationPermission::denied << LocationPermission::deniedForever << granted << granted << false
            << 1 << 0 << false;
        // An undetermined permission yields true without asking at all, so the denied answer after
        // a request is never reached.
        QTest::newRow("undetermined") << true << LocationPermission::unableToDetermine << LocationPermission::denied
                                      << granted << granted << true << 0 << 0 << false;
        // A refused background permission does not stop tracking. It costs one background request,
        // logs the denial, and the result stays true.
        QTest::newRow("background refused") << true << LocationPermission::whileInUse << LocationPermission::always
                                            << denied << denied << true << 0 << 1 << true;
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
        // The task from requestPermission carries an optional bool; every row expects a value,
        // equal to granted.
        QCOMPARE(runTask(service->requestPermission()).value, std::optional<bool>(granted));
        QCOMPARE(geo->permissionRequests, requests);
        QCOMPARE(permissions->requests, backgroundRequests);
        QCOMPARE(log->containsLine(QStringLiteral("Background location permission denied")), backgroundDeniedLine);
    }

    void withoutPermissionTrackingStaysStopped()
    {
        geo->enabled = false;
        // With services off, the start still succeeds as a task but only logs that permission is
        // missing.
        QVERIFY(runTask(service->startTracking(configOf(*home), std::nullopt, std::nullopt)).succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Location permission not granted")));
        QVERIFY(!service->isTracking());
        QVERIFY(geo->streams.isEmpty());
        // No stream was opened and no single position was read either.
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
        // The thrown message reaches the caller as the task's error, with an "Exception: " prefix.
        QCOMPARE(started.errorText(), QStringLiteral("Exception: Location backend crashed"));
        QVERIFY(!service->isTracking());
        QVERIFY(!service->hasPeriodicTimer());
        QCOMPARE(geo->reads, 0);
        // Only the query failure is cleared here. As in the restart test above, subscribeFailure
        // fails a single attempt, so the retry below succeeds in both rows.
        geo->enabledQueryFailure.reset();
        QVERIFY(startTracking()); // not left half started
    }

    // --- on the real geolocation plugin ---

    void aWalkReplayedThroughQtPositioning()
    {
        // The service reads positions from a real Qt positioning source replaying the recorded
        // walk. nmeaReplay yields a factory that makes such a source for a given parent.
        useQtPositioning(nmeaReplay(QStringLiteral("nmea_walk_120m.nmea")));
        QVERIFY(startTracking(QStringLiteral("device_tracker.quillane_desk")));

        // The stream gives the fixes at 0 m and 120 m (every 100 m); the
        // report at start reads the first fix.
        QTRY_COMPARE_WITH_TIMEOUT(home->webhookCalls().size(), 3, 5000);
        // There are three calls: the report made at start from the first fix, plus one per stream
        // fix at 0 m and 120 m. Each of them also has its tracker call data.
        QTRY_COMPARE(trackerCallData(*home).size(), 3);
        // Another replay of the log, started after it, gives its last fix after
        // it: by then the service has had every fix (and reports none more).
        std::unique_ptr<QGeoPositionInfoSource> witness(nmeaReplay(QStringLiteral("nmea_walk_120m.nmea"))(nullptr));
        // The witness is a separate source on the same file, owned here and deleted when the test
        // returns.
        QVERIFY(witness);
        QSignalSpy fixes(witness.get(), &QGeoPositionInfoSource::positionUpdated);
        witness->startUpdates();
        // This waits, up to 10 s, until the witness emits a fix past latitude 52.521, the last fix
        // described in the comment above.
        QTRY_VERIFY_WITH_TIMEOUT(
            !fixes.isEmpty() && fixes.constLast().at(0).value<QGeoPositionInfo>().coordinate().latitude() > 52.521,
            10000);
        // The count is still two: no update arrived after the replay ran out.
        QCOMPARE(log->count(QStringLiteral("Location updated: ")), 2);
        QCOMPARE(home->webhookCalls().size(), 3);
        QList<int> metres;
        // Each body's distance is measured from the walk's start point, 52.52 / 13.405, and
        // rounded to whole metres.
        for (const simhome::WebhookCall &call : home->webhookCalls()) {
            const QJsonObject body = call.json().toObject();
            metres << int(std::lround(
                QtGeolocationPlugin::haversineDistance(52.52, 13.405, body.value(QStringLiteral("latitude")).toDouble(),
                    body.value(QStringLiteral("longitude")).toDouble())));
            // Accuracy and altitude come through unchanged from the replayed fixes.
            QCOMPARE(body.value(QStringLiteral("accuracy")).toDouble(), 12.5);
            QCOMPARE(body.value(QStringLiteral("altitude")).toDouble(), 34.5);
        }
        // The list is sorted because the start report and the first stream fix both lie at 0 m,
        // and their order is not checked.
        std::sort(metres.begin(), metres.end());
        QCOMPARE(metres, (QList<int> { 0, 0, 120 }));
        // One periodic-update line and two "Location updated" lines account for the three webhook
        // calls.
        QCOMPARE(log->count(QStringLiteral("[LocationService] Sending periodic location update")), 1);
        QCOMPARE(log->count(QStringLiteral("Location updated: ")), 2);
        // The webhook bodies carry accuracy 12.5, while the tracker data carries 13 as a whole
        // number.
        for (const QString &data : trackerCallData(*home))
            QVERIFY(data.contains(QStringLiteral("\"gps_accuracy\":13")));
        service->stopTracking();
    }

    void withoutAPositionSourceNothingStarts()
    {
        // With a factory that yields no source, the start is treated like a missing permission and
        // the task still succeeds.
        useQtPositioning([](QObject *) -> QGeoPositionInfoSource * { return nullptr; });
        QVERIFY(runTask(service->startTracking(configOf(*home), std::nullopt, std::nullopt)).succeeded());
        QVERIFY(log->containsLine(QStringLiteral("Location permission not granted")));
        QVERIFY(!service->isTracking());
    }
};

// This runs the tests with a core application and no GUI; its event loop drives the timers and the
// QTRY waits.
QTEST_GUILESS_MAIN(TestLocationTracking)
#include "test_location_tracking.moc"
