// Location reports against the simulated home on 127.0.0.1: what the webhook
// and the device-tracker calls carry, the 50 m rule, the periodic reports and
// their restart, and the device information they carry.

#include "support/connected_client.h"
#include "support/expected_warning.h"
#include "support/location_test_case.h"
#include "support/task_runner.h"
#include "utils/logging.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

using namespace location_bench;

// Checks what a LocationService sends to the simulated home. That covers the webhook body and the
// device_tracker.see calls, the 50 m threshold on stream positions, and how tracker accuracies are
// rounded and tracker failures handled. It also covers the restart after three failed periodic
// reads and how device information is read and cached. Each scenario declares the warnings it
// should log with expectWarning before it triggers them.
class TestLocationReports : public LocationTestCase {
    Q_OBJECT

private Q_SLOTS:
    // --- what goes out ---

    void thePeriodicReportCarriesTheWebhookAndTrackerData()
    {
        // Makes the one-shot read answer so the report made at start has a position to send to the
        // webhook and both trackers.
        geo->reading = ScriptedGeolocation::Reading::answer;
        // The in-home id carries the device_tracker. prefix and the remote id has none; the frames
        // checked below show both end up as bare dev_ids.
        QVERIFY(startTracking(QStringLiteral("device_tracker.quillane_desk"), QStringLiteral("quillane_remote")));
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Periodic location updates started")));
        QVERIFY(log->containsLine(QStringLiteral("Location tracking started with 5 minute periodic updates")));

        // QTRY waits for the asynchronous report. The single report at start yields two tracker
        // calls (in-home, then remote) and one webhook.
        QTRY_COMPARE(trackerCallData(*home).size(), 2);
        QCOMPARE(home->webhookCalls().size(), 1);
        QCOMPARE(home->webhookCalls()[0].webhookId, QStringLiteral("quillane_location_update"));
        QCOMPARE(webhookBody(*home, 0), expectedWebhook(start, desk().machineId));
        // The webhook travels as a plain HTTP POST without an Authorization header, apart from the
        // call_service frames on the client channel.
        const QList<simhome::HttpRequest> posts = home->requestsTo(webhookPath);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].method, QByteArray("POST"));
        QVERIFY(!posts[0].hasHeader("Authorization"));

        // In-home tracker first; no "location_name" (Home Assistant refuses a null one).
        const QList<simhome::ReceivedFrame> calls = home->framesOfType(QStringLiteral("call_service"));
        // Only the tail of each frame is compared, so the message id and framing before "domain"
        // may vary. The accuracy 12.5 of start appears here rounded to 13.
        QVERIFY(calls[0].text.endsWith(QStringLiteral(
            "\"domain\":\"device_tracker\",\"service\":\"see\",\"service_data\":{\"dev_id\":\"quillane_desk\","
            "\"gps\":[52.52,13.405],\"gps_accuracy\":13,\"battery\":100,\"source_type\":\"gps\"}}")));
        QVERIFY(calls[1].text.endsWith(QStringLiteral(
            "\"service_data\":{\"dev_id\":\"quillane_remote\",\"gps\":[52.52,13.405],\"gps_accuracy\":13,"
            "\"battery\":100,\"source_type\":\"gps\"}}")));
        // The home took both.
        const QJsonObject tracker = home->state(QStringLiteral("device_tracker.quillane_desk"));
        // Reading the state back shows the simulated home applied the see call, not just received
        // it.
        QCOMPARE(
            tracker.value(QStringLiteral("attributes")).toObject().value(QStringLiteral("latitude")).toDouble(), 52.52);
        QVERIFY(home->hasEntity(QStringLiteral("device_tracker.quillane_remote")));

        QTRY_VERIFY(service->lastPosition().has_value());
        QCOMPARE(service->lastPosition()->latitude, 52.52);
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Sending periodic location update")));
        QVERIFY(log->containsLine(QStringLiteral("[LocationService] Location sent to Quillane webhook")));
        // Any line containing Error fails this check, so a failed tracker call or webhook would
        // show up here.
        QVERIFY(!log->contains(QStringLiteral("Error")));

        // What the sources were asked for.
        QCOMPARE(geo->readSettings.value(0).timeLimit, std::optional<std::chrono::milliseconds>(100ms));
        QCOMPARE(geo->readSettings.value(0).accuracy, LocationAccuracy::high);
        QCOMPARE(geo->streamSettings.value(0).distanceFilter, 100.0);
    }

    // Rows straddle the 50 m threshold: 49 and 49.99 m stay unreported, while 50 m and beyond are
    // reported. The comparison is therefore "at least 50", not "more than 50".
    void theStreamReportsFromFiftyMetres_data()
    {
        QTest::addColumn<double>("metres");
        QTest::addColumn<bool>("exactly"); // the platform measures `metres` exactly
        QTest::addColumn<bool>("reported");
        QTest::newRow("49 m") << 49.0 << false << false;
        QTest::newRow("49.99 m") << 49.99 << false << false;
        QTest::newRow("50 m") << 50.0 << false << true;
        // With exactly set, the source reports a distance of exactly 50.0. This row checks the
        // boundary itself rather than a latitude nudged just past it.
        QTest::newRow("exactly 50 m") << 50.0 << true << true;
        QTest::newRow("120 m") << 120.0 << false << true;
    }

    void theStreamReportsFromFiftyMetres()
    {
        QFETCH(double, metres);
        QFETCH(bool, exactly);
        QFETCH(bool, reported);
        QVERIFY(startTracking());
        // The first position after the start is always reported.
        QVERIFY(pushAndSettle(start, true));
        QVERIFY(log->containsLine(QStringLiteral("Location updated: 52.52, 13.405")));
        QCOMPARE(webhookBody(*home, 0), expectedWebhook(start, desk().machineId));
        // Overrides the distance the scripted source returns, so the service sees the row's metres
        // without the rounding left by the computed latitude.
        if (exactly)
            geo->measured = metres;

        // One not reported leaves the start as the position to measure from: 50 m
        // from the start are reported after it.
        const GeoPosition next = northOf(start, metres);
        QVERIFY(pushAndSettle(next, reported));
        const GeoPosition sent = reported ? next : northOf(start, 50);
        QCOMPARE(service->lastPosition()->latitude, sent.latitude);
        QCOMPARE(webhookBody(*home, 1), expectedWebhook(sent, desk().machineId));
        // With no tracker ids given, no device_tracker call is made even for reported positions.
        QVERIFY(trackerCallData(*home).isEmpty()); // no trackers named
    }

    void aFailedTrackerCallSkipsTheRestAndIsNoPeriodicError()
    {
        // A 40 ms interval produces several periodic reports within the wait, each with its own
        // failing tracker call.
        LocationPeriods periods = quickPeriods();
        periods.reportInterval = 40ms;
        makeService(periods);
        geo->reading = ScriptedGeolocation::Reading::answer;
        // Every call_service result now fails with this code and message, so each in-home tracker
        // call is refused.
        home->faults().failResults(
            QStringLiteral("call_service"), QStringLiteral("home_assistant_error"), QStringLiteral("No such tracker."));
        // Three periodic reports, each with a failing in-home call; the third stops the tracking.
        const QString failure = QStringLiteral("[LocationService] Error updating tracker entities: ");
        // One expected warning for each of the three reports that get a position.
        for (int report = 0; report < 3; ++report)
            expectWarning(failure);
        // onRead runs before the read's outcome is chosen. Reads 1 to 3 answer, and from the
        // fourth on the read never completes, so the warning count below settles at exactly 3.
        geo->onRead = [&](int read) {
            if (read > 3)
                geo->reading = ScriptedGeolocation::Reading::hang; // no fourth report
        };
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk"), QStringLiteral("device_tracker.phone")));
        // The 10 s limit leaves room for three 40 ms intervals plus the round trips of the failing
        // calls.
        QTRY_COMPARE_WITH_TIMEOUT(log->count(failure), 3, 10000);
        // The logged error carries both the code and the message of the refused result.
        QVERIFY(log->contains(QStringLiteral("[LocationService] Error updating tracker entities: {code: "
                                             "home_assistant_error, message: No such tracker.}")));
        // The remote tracker is never called after the in-home one failed.
        QVERIFY(!devIds(*home).contains(QStringLiteral("phone")));
        // The in-home call was made and failed; only the call after it was skipped.
        QVERIFY(devIds(*home).contains(QStringLiteral("desk")));
        // The webhook went out, the position counts, and no report counts as failed.
        QVERIFY(!home->webhookCalls().isEmpty());
        QVERIFY(service->lastPosition().has_value());
        // The counter stays 0: a failed tracker call is logged but does not count towards the
        // three failed reports that trigger a restart.
        QCOMPARE(service->consecutiveErrors(), 0);
        QVERIFY(!log->contains(QStringLiteral("Error sending periodic location")));
        QVERIFY(!log->contains(QStringLiteral("Too many consecutive errors")));
    }

    // The rows cover no tracker, only a remote one, and both trackers with one id lacking the
    // prefix. A device_tracker. prefix is stripped, a bare id is kept as is, and the in-home call
    // comes first.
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
        // Waits for exactly the row's ids in call order; the "none" row expects an empty list.
        QTRY_COMPARE(devIds(*home), ids);
        // A second report, after which its own calls and a command of the test's
        // have gone through the channel: the first report called nothing more.
        QVERIFY(pushAndSettle(northOf(start, 100), true));
        // ids + ids means the second report repeated the first one's calls in the same order.
        QTRY_COMPARE(devIds(*home), ids + ids);
        QVERIFY(runTask(client->getPersistentNotifications()).succeeded());
        QCOMPARE(devIds(*home), ids + ids);
        // One webhook per report, whatever trackers are named.
        QCOMPARE(home->webhookCalls().size(), 2);
    }

    // Halves round away from zero: 12.5 → 13 and 0.5 → 1, where round-half-to-even would give 12
    // and 0. 12.49 → 12, and a whole 7 stays 7.
    void accuraciesAreRoundedForTheTrackers_data()
    {
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<int>("rounded");
        QTest::newRow("12.5") << 12.5 << 13;
        QTest::newRow("12.49") << 12.49 << 12;
        QTest::newRow("0.5") << 0.5 << 1;
        QTest::newRow("7") << 7.0 << 7;
    }

    void accuraciesAreRoundedForTheTrackers()
    {
        QFETCH(double, accuracy);
        QFETCH(int, rounded);
        // Only an in-home tracker is named, so each report makes exactly one tracker call.
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk")));
        const GeoPosition position = at(52.52, 13.405, accuracy);
        QVERIFY(pushAndSettle(position, true));
        QTRY_COMPARE(trackerCallData(*home).size(), 1);
        // Re-parses the compact service_data to read gps_accuracy as an integer.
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
        // A NaN accuracy has no nearest whole number. The tracker step therefore fails before any
        // call, with this exact text.
        expectWarning(QStringLiteral(
            "Error sending location to Home Assistant: Exception: The position accuracy has no whole number: nan"));
        // The webhook is still expected: only the tracker part depends on a whole-number accuracy.
        QVERIFY(pushAndSettle(at(52.52, 13.405, std::nan("")), true));
        QTRY_VERIFY(log->containsLine(QStringLiteral(
            "Error sending location to Home Assistant: Exception: The position accuracy has no whole number: nan")));
        // Neither tracker is called, the remote one included.
        QVERIFY(trackerCallData(*home).isEmpty());
        // The webhook carries null for both accuracy fields rather than failing.
        QVERIFY(webhookBody(*home, 0).contains(QStringLiteral("\"accuracy\":null,\"gps_accuracy\":null")));
    }

    // --- the periodic reports ---

    void threeFailedReadsRestartThePeriodicReports()
    {
        // 80 ms between reports; every read fails until the fourth.
        LocationPeriods periods = quickPeriods();
        periods.reportInterval = 80ms;
        periods.restartDelay = 300ms; // long enough for the test to see the service without a timer
        makeService(periods);
        geo->reading = ScriptedGeolocation::Reading::fail;
        const QString restartLine
            = QStringLiteral("[LocationService] Restarting periodic updates after error recovery");
        bool fourthAfterRestart = false;
        // onRead runs before the read's outcome is decided, so switching to answer at read 4 makes
        // that same read succeed. It also records whether the restart line was already logged by
        // then.
        geo->onRead = [&](int read) {
            if (read == 4) {
                fourthAfterRestart = log->containsLine(restartLine);
                geo->reading = ScriptedGeolocation::Reading::answer; // the read after the restart answers
            }
        };
        // What the service is when it restarts, however late that is seen.
        int readsAtRestart = -1;
        // Starting values that fail the checks below if the restart line is never logged.
        bool timerAtRestart = true;
        // The observer fires the moment the restart line is logged. It captures the read count and
        // timer state at that instant, not when the test gets round to polling.
        const int observer = logging::addObserver([&](QtMsgType, const QString &, const QString &line) {
            if (line == restartLine) {
                readsAtRestart = geo->reads;
                timerAtRestart = service->hasPeriodicTimer();
            }
        });
        // Removes the observer on every exit, including an early return from a failed check. The
        // observer captures locals by reference.
        const auto removeObserver = qScopeGuard([observer] { logging::removeObserver(observer); });
        // Three failed reads, one at start and two from the timer, each logged with its attempt
        // number.
        for (int attempt = 1; attempt <= 3; ++attempt)
            expectWarning(
                QStringLiteral("[LocationService] Error sending periodic location (attempt %1): ").arg(attempt));
        expectWarning(QStringLiteral("[LocationService] Too many consecutive errors"));
        QVERIFY(startTracking());
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Too many consecutive errors")), 5000);
        for (int attempt = 1; attempt <= 3; ++attempt)
            QVERIFY(log->containsLine(QStringLiteral("[LocationService] Error sending periodic location (attempt ")
                + QString::number(attempt) + QStringLiteral("): Exception: No fix")));
        QVERIFY(log->containsLine(
            QStringLiteral("[LocationService] Too many consecutive errors, restarting periodic updates...")));
        // The counter is back to zero once the third failure has been handled, before the restart
        // fires.
        QCOMPARE(service->consecutiveErrors(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(log->containsLine(restartLine), 5000);
        // Between the third failure and the restart: no read, no timer.
        QCOMPARE(readsAtRestart, 3);
        QVERIFY(!timerAtRestart);
        QVERIFY(service->hasPeriodicTimer());
        // Two "started" lines: one from the first start, one from the restart.
        QCOMPARE(log->count(QStringLiteral("[LocationService] Periodic location updates started")), 2);
        QTRY_VERIFY_WITH_TIMEOUT(geo->reads >= 4, 5000);
        // No report with the restart itself: the fourth read comes from the new timer.
        QVERIFY(fourthAfterRestart);
        QTRY_VERIFY(home->webhookCalls().size() >= 1);
        QTRY_VERIFY(service->lastPosition().has_value());
        // The successful fourth read leaves the counter at zero.
        QCOMPARE(service->consecutiveErrors(), 0);
    }

    void aStopCancelsAPendingPeriodicRestart()
    {
        LocationPeriods periods = quickPeriods();
        // A 40 ms interval reaches the three failures quickly.
        periods.reportInterval = 40ms;
        periods.restartDelay = 300ms; // the stop comes well within it
        makeService(periods);
        geo->reading = ScriptedGeolocation::Reading::fail;
        for (int attempt = 1; attempt <= 3; ++attempt)
            expectWarning(
                QStringLiteral("[LocationService] Error sending periodic location (attempt %1): ").arg(attempt));
        expectWarning(QStringLiteral("[LocationService] Too many consecutive errors"));
        QVERIFY(startTracking());
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Too many consecutive errors")), 5000);
        QVERIFY(!log->contains(QStringLiteral("Restarting periodic updates")));
        // The stop lands inside the 300 ms restart delay.
        service->stopTracking();
        // Runs the timers due within 300 + 40 = 340 ms, enough for the restart and one more
        // interval. Neither a restart nor a read may follow the stop.
        QVERIFY(timersDueWithinHaveFired(periods.restartDelay + periods.reportInterval));
        QVERIFY(!log->contains(QStringLiteral("Restarting periodic updates")));
        // The read count stays at the three failures from before the stop.
        QCOMPARE(geo->reads, 3);
    }

    // --- device information ---

    void aComputerWithoutMachineIdReportsAStableId()
    {
        // An empty machineId makes the helper derive the device id from the computer name instead.
        makeService(quickPeriods(), []() {
            DeviceInfo info = desk();
            info.machineId.clear();
            return info;
        });
        QVERIFY(startTracking());
        QVERIFY(pushAndSettle(start, true));
        const QString fallback = DeviceInfoHelper::fallbackDeviceId(QStringLiteral("QUILLANE-DESK"));
        QCOMPARE(webhookBody(*home, 0), expectedWebhook(start, fallback));
        // The fallback ignores the case of the computer name.
        QCOMPARE(fallback, DeviceInfoHelper::fallbackDeviceId(QStringLiteral("quillane-desk")));
        QVERIFY(fallback != DeviceInfoHelper::fallbackDeviceId(QStringLiteral("OTHER-PC")));
        // A Sha1 version is a name-based UUID (version 5), so the same name yields the same id on
        // every run.
        QVERIFY(QUuid::fromString(fallback).version() == QUuid::Sha1);
    }

    void unreadableDeviceInformationFailsTheWebhookOnly()
    {
        int readings = 0;
        // The reader throws on every call.
        makeService(quickPeriods(), [&readings]() -> DeviceInfo {
            ++readings;
            throw AppError::exception(QStringLiteral("Device information unavailable"));
        });
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk")));
        // Two warnings, one for each pushed position.
        for (int push = 0; push < 2; ++push)
            expectWarning(QStringLiteral(
                "[LocationService] Error sending location webhook: Exception: Device information unavailable"));
        geo->push(start);
        // 80 m north passes the 50 m rule, so both positions are reported.
        geo->push(northOf(start, 80));
        // Tracker calls still go out: device information is needed only for the webhook.
        QTRY_COMPARE(trackerCallData(*home).size(), 2);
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
        // Attributes combine the helper's platform name with the product name and build number
        // from the reader, in this key order.
        QCOMPARE(helper.getDeviceAttributes().toJsonText(),
            QByteArray("{\"platform\":\"") + DeviceInfoHelper::platformName().toUtf8()
                + QByteArray("\",\"product_name\":\"Windows 11 Pro\",\"build_number\":22631}"));
        helper.getDeviceAttributes();
        // One reader call across the id, the name and two attribute calls: the first result is
        // kept.
        QCOMPARE(readings, 1);
    }

    void thisComputerHasADeviceIdentity()
    {
        // Reads this machine's real information, so only non-emptiness can be checked.
        const DeviceInfo info = readSystemDeviceInfo();
        QVERIFY(!info.computerName.isEmpty());
        QVERIFY(!info.productName.isEmpty());
        // A default helper uses the system reader, so its device name must match the one read
        // directly.
        DeviceInfoHelper helper;
        QVERIFY(!helper.getDeviceId().isEmpty());
        QCOMPARE(helper.getDeviceName(), info.computerName);
    }

    void withoutAClientNothingIsSent()
    {
        // With no client, the webhook and the tracker path each fail with their own message.
        service->setHomeAssistantService(nullptr);
        expectWarning(
            QStringLiteral("[LocationService] Error sending location webhook: Exception: No Home Assistant client"));
        expectWarning(QStringLiteral("Error sending location to Home Assistant: Exception: No Home Assistant client"));
        // Tracking still starts; the missing client only shows when something is sent.
        QVERIFY(startTracking(QStringLiteral("device_tracker.desk")));
        geo->push(start);
        QTRY_VERIFY(log->containsLine(
            QStringLiteral("Error sending location to Home Assistant: Exception: No Home Assistant client")));
        QVERIFY(log->containsLine(
            QStringLiteral("[LocationService] Error sending location webhook: Exception: No Home Assistant client")));
        // No HTTP request of any kind reaches the simulated home.
        QVERIFY(home->requests().isEmpty());
    }
};

// Runs without a GUI application; a core event loop is enough for the timers, sockets and
// coroutines used here.
QTEST_GUILESS_MAIN(TestLocationReports)
#include "test_location_reports.moc"
