// The automatic refresh with periods of milliseconds: its timer, pause and
// resume, the fifth failure in a row and a timer that cannot be started.

#include "services/auto_refresh_service.h"
#include "support/barriers.h"
#include "support/log_capture.h"
#include "support/warnings.h"
#include "utils/app_error.h"
#include "utils/completion.h"
#include "utils/logging.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace quillane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The refresh interval for the tests: short enough that several ticks fit well inside the 5000 ms
// waits. Tests compare each created timer's interval against it.
constexpr auto interval = 60ms;
// The wait before trying again to create a timer. With 60 ms ticks, the retry test sees a timer
// well within its 5000 ms wait.
constexpr auto retryDelay = 20ms;

// Millisecond periods instead of the defaults checked in logLinesWithTheDefaultPeriods (30 s, 10
// s, 5 s), so each test needs only a few hundred milliseconds of ticks. The 30 ms recovery wait is
// shorter than one 60 ms interval.
AutoRefreshPeriods shortPeriods()
{
    AutoRefreshPeriods periods;
    periods.refreshInterval = interval;
    periods.errorRestartDelay = 30ms;
    periods.timerRetryDelay = retryDelay;
    return periods;
}

// The refresh work: counts its runs, notes when each began, fails when told
// to and, when a gate is set, waits for it before ending.
class Refresher {
public:
    // The lambda captures this, so each run reaches the Refresher's counters and hooks. This is
    // why cleanup destroys the service before the refresher.
    AutoRefreshService::RefreshCallback callback()
    {
        return [this]() { return run(); };
    }

    // Counted as each run begins, before any gate wait or failure, so a run that is still waiting
    // or that throws is already counted.
    int calls = 0;
    // Given the 1-based run number. Returning true makes that run throw an AppError whose text
    // ends in the number; for example, run 3 gives "Refresh failed 3".
    std::function<bool(int call)> fails = [](int) { return false; };
    // Runs synchronously at the start of each run, so a test can act at an exact run, such as
    // pausing as the fifth begins.
    std::function<void(int call)> onCall = [](int) {};
    // Holds back one run only: that run takes it and clears the member, so the next run does not
    // wait.
    std::optional<Completion<bool>> gate;

private:
    QCoro::Task<> run()
    {
        // Pre-increment makes the first run number 1 and gives every run its own number for fails
        // and onCall.
        const int call = ++calls;
        onCall(call);
        if (gate) {
            // Copied out before the member is cleared, so the wait outlives the reset. The tests
            // release it by completing their own Completion that they assigned here.
            Completion<bool> waiting = *gate;
            gate.reset();
            // Suspends here, so start() can return with calls already 1 while the first refresh is
            // still unfinished.
            co_await waiting;
        }
        // Checked after any gate wait, so a held run fails only once it is released.
        if (fails(call))
            throw AppError::exception(QStringLiteral("Refresh failed ") + QString::number(call));
    }
};

// Makes plain timers and keeps track of them, so that a test can read the
// interval and count the timers still running.
struct TimerLog {
    // Entries become null when a timer is deleted, so they are checked before use. size() counts
    // every timer ever made, whether deleted or not.
    QList<QPointer<QTimer>> made;

    // Parents each timer to the object the service passes, so the timer's lifetime follows that
    // parent; the log only records a guarded pointer.
    AutoRefreshService::TimerFactory factory()
    {
        return [this](QObject *parent) {
            auto *timer = new QTimer(parent);
            made << timer;
            return timer;
        };
    }

    // Counts only timers still alive and active; a deleted or stopped timer is not counted. Tests
    // expect 1 to show that no leftover timer keeps ticking.
    int running() const
    {
        int n = 0;
        for (const QPointer<QTimer> &timer : made)
            if (timer && timer->isActive())
                ++n;
        return n;
    }
};

} // namespace

// Each test gets a fresh LogCapture, a service with shortPeriods and a Refresher from init.
// cleanup destroys them in the reverse order, the service first.
class TestAutoRefreshService : public QObject {
    Q_OBJECT

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<AutoRefreshService> service;
    std::unique_ptr<Refresher> refresher;

    // Position of an exact log line in the capture, used to compare the order of two lines.
    int indexOf(const QString &line) const { return int(log->lines().indexOf(line)); }

    // Returns when a second service, started now with the same periods, has
    // ticked twice: a timer or a wait of the service under test started
    // earlier has come due by then.
    static void passTwoTicks()
    {
        // Uses the same periods as the service under test, so its ticks measure the same interval.
        AutoRefreshService witness(shortPeriods());
        Refresher witnessRefresher;
        witness.start(witnessRefresher.callback());
        // Three calls mean the immediate first refresh plus two ticks of its own timer.
        QTRY_VERIFY_WITH_TIMEOUT(witnessRefresher.calls >= 3, 5000);
    }

private Q_SLOTS:
    void init()
    {
        // The three prefixes are the warnings the failure tests provoke: refresh errors, the
        // fifth-failure restart, and a timer that cannot be made.
        failOnUnexpectedWarnings({ QStringLiteral("[AutoRefresh] Error during refresh (attempt "),
            QStringLiteral("[AutoRefresh] Too many consecutive errors, restarting service..."),
            QStringLiteral("[AutoRefresh] Error starting timer") });
        // Created before the service, so the service's start line is already captured.
        log = std::make_unique<LogCapture>();
        service = std::make_unique<AutoRefreshService>(shortPeriods());
        refresher = std::make_unique<Refresher>();
    }

    void cleanup()
    {
        // The service goes first, so it cannot run the Refresher's callback or log into a capture
        // that no longer exists.
        service.reset();
        refresher.reset();
        log.reset();
    }

    // With the default 30 s interval no tick comes during the test; only the immediate refresh
    // runs, and the interval is logged as 30s.
    void logLinesWithTheDefaultPeriods()
    {
        AutoRefreshService standard;
        QCOMPARE(standard.periods().refreshInterval, 30000ms);
        QCOMPARE(standard.periods().errorRestartDelay, 10000ms);
        QCOMPARE(standard.periods().timerRetryDelay, 5000ms);
        standard.start(refresher->callback());
        // start runs the first refresh synchronously, so calls is 1 as soon as it returns.
        QCOMPARE(refresher->calls, 1);
        QVERIFY(log->containsLine(QStringLiteral("[AutoRefresh] Started with interval: 30s")));
        // Waited for rather than checked at once, because the timer is created only after the
        // first refresh finishes.
        QTRY_VERIFY(standard.hasTimer());
        // The start line comes first, the timer line after the first refresh.
        QVERIFY(indexOf(QStringLiteral("[AutoRefresh] Started with interval: 30s"))
            < indexOf(QStringLiteral("[AutoRefresh] Timer started successfully")));
        // pause and stop each log their own line.
        standard.pause();
        QVERIFY(log->containsLine(QStringLiteral("[AutoRefresh] Paused")));
        standard.stop();
        QVERIFY(log->containsLine(QStringLiteral("[AutoRefresh] Stopped")));
    }

    void refreshesAtOnceThenEveryInterval()
    {
        TimerLog timers;
        // Replaces the service from init so that every timer it makes is recorded.
        service = std::make_unique<AutoRefreshService>(shortPeriods(), timers.factory());
        service->start(refresher->callback());
        QCOMPARE(refresher->calls, 1);
        QVERIFY(service->isRunning());
        QVERIFY(!service->hasTimer()); // starting: the timer follows the first refresh
        QTRY_VERIFY(service->hasTimer());
        // The ticks come from one repeating timer of one interval (how far
        // apart they arrive is up to the machine).
        QCOMPARE(int(timers.made.size()), 1);
        QVERIFY(timers.made[0]);
        // The recorded timer repeats at the configured interval, 60 ms.
        QCOMPARE(timers.made[0]->intervalAsDuration(), interval);
        QVERIFY(!timers.made[0]->isSingleShot());
        QVERIFY(timers.made[0]->isActive());
        // Four calls: the immediate refresh plus at least three ticks.
        QTRY_VERIFY_WITH_TIMEOUT(refresher->calls >= 4, 5000);
        // Still one timer after several ticks, so ticks reuse the repeating timer instead of
        // making new ones.
        QCOMPARE(int(timers.made.size()), 1);
        // Successful runs leave the error count at 0.
        QCOMPARE(service->consecutiveErrors(), 0);
    }

    // A second start while running is ignored: there is one start line, and the second callback
    // never runs.
    void startWhileStartedKeepsTheFirstCallback()
    {
        Refresher second;
        service->start(refresher->callback());
        service->start(second.callback());
        // Counted by prefix, so any second start line, whatever its interval text, would make this
        // 2.
        QCOMPARE(log->count(QStringLiteral("[AutoRefresh] Started with interval")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(refresher->calls >= 3, 5000);
        QCOMPARE(second.calls, 0);
    }

    void pauseCancelsTheTimerAndResumeRefreshesAtOnce()
    {
        service->start(refresher->callback());
        QTRY_VERIFY(service->hasTimer());
        service->pause();
        QVERIFY(log->containsLine(QStringLiteral("[AutoRefresh] Paused")));
        // A paused service still counts as running; pause only drops the timer.
        QVERIFY(service->isRunning());
        QVERIFY(!service->hasTimer());
        const int callsWhenPaused = refresher->calls;
        // Lets every timer due within one interval fire; a timer that survived the pause would
        // have ticked and raised the count.
        QVERIFY(timersDueWithinHaveFired(interval));
        QCOMPARE(refresher->calls, callsWhenPaused);

        service->resume();
        // resume refreshes synchronously, before it returns.
        QCOMPARE(refresher->calls, callsWhenPaused + 1);
        QVERIFY(log->containsLine(QStringLiteral("[AutoRefresh] Resumed with immediate refresh")));
        QTRY_VERIFY(service->hasTimer());
        // The new timer then ticks at least twice more.
        QTRY_VERIFY_WITH_TIMEOUT(refresher->calls >= callsWhenPaused + 3, 5000);
    }

    void resumeDoesNothingWhileRunningOrStopped()
    {
        service->pause(); // stopped: not even a log line
        service->resume(); // stopped; the pause ends
        QCOMPARE(refresher->calls, 0);
        // Neither pause nor resume on a never-started service logs anything.
        QVERIFY(log->lines().isEmpty());

        service->start(refresher->callback());
        QTRY_VERIFY(service->hasTimer());
        const int calls = refresher->calls;
        service->resume(); // running
        // resume on a running, unpaused service neither refreshes nor logs.
        QCOMPARE(refresher->calls, calls);
        QVERIFY(!log->contains(QStringLiteral("Resumed")));

        service->stop();
        service->stop(); // stopping a stopped service still says so
        QCOMPARE(log->count(QStringLiteral("[AutoRefresh] Stopped")), 2);
        service->resume();
        QVERIFY(!log->contains(QStringLiteral("Resumed")));
        // After stop, resume neither logs nor starts the service again.
        QVERIFY(!service->isRunning());
    }

    // In every row, a pause comes before the last start or before a held refresh ends, and it is
    // expected to hold: across a stop and a new start, before any start, or while a refresh still
    // waits on the gate.
    void aPauseHoldsUntilResume_data()
    {
        QTest::addColumn<QStringList>("steps");
        // "started" waits for the timer; "held" makes the next refresh wait
        // until "released".
        QTest::newRow("stopped and started again")
            << QStringList { u"start"_s, u"started"_s, u"pause"_s, u"stop"_s, u"start"_s };
        QTest::newRow("paused before the first start") << QStringList { u"pause"_s, u"start"_s };
        QTest::newRow("paused during the first refresh")
            << QStringList { u"held"_s, u"start"_s, u"pause"_s, u"released"_s };
        QTest::newRow("paused during the refresh of a resume")
            << QStringList { u"start"_s, u"started"_s, u"pause"_s, u"held"_s, u"resume"_s, u"pause"_s, u"released"_s };
    }

    void aPauseHoldsUntilResume()
    {
        // Each step acts on the shared service; "held" shares this test's gate with the next run.
        QFETCH(QStringList, steps);
        Completion<bool> gate;
        for (const QString &step : std::as_const(steps)) {
            if (step == u"start"_s)
                service->start(refresher->callback());
            else if (step == u"started"_s)
                QTRY_VERIFY_WITH_TIMEOUT(service->hasTimer(), 5000);
            else if (step == u"pause"_s)
                service->pause();
            else if (step == u"stop"_s)
                service->stop();
            else if (step == u"resume"_s)
                service->resume();
            else if (step == u"held"_s)
                refresher->gate = gate;
            else if (step == u"released"_s)
                gate.complete(true);
        }
        // Read after all the steps; no refresh may run from here until resume.
        const int callsWhilePaused = refresher->calls;
        QVERIFY(service->isRunning());

        // Long enough for any timer the service started to have come due.
        passTwoTicks();
        QVERIFY(!service->hasTimer());
        QCOMPARE(refresher->calls, callsWhilePaused);
        QVERIFY(service->isPaused());

        service->resume();
        QVERIFY(!service->isPaused());
        // Ending the pause refreshes once, at once.
        QCOMPARE(refresher->calls, callsWhilePaused + 1);
        QTRY_VERIFY_WITH_TIMEOUT(service->hasTimer(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(refresher->calls >= callsWhilePaused + 3, 5000);
    }

    void aPauseHoldsThroughTheRecoveryAfterTheFifthFailure()
    {
        // Every run fails, so the fifth run completes a streak of five.
        refresher->fails = [](int) { return true; };
        // Paused as the fifth refresh begins: its failure starts the recovery wait.
        refresher->onCall = [this](int call) {
            // The pause comes inside the fifth run, before it throws, so the failure that starts
            // recovery happens while paused.
            if (call == 5)
                service->pause();
        };
        service->start(refresher->callback());
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Too many consecutive errors")), 5000);
        const int callsWhilePaused = refresher->calls;
        // Exactly five runs, although two 60 ms ticks outlast the 30 ms recovery wait.
        QCOMPARE(callsWhilePaused, 5);
        passTwoTicks(); // longer than the recovery wait
        // While paused, the recovery never logs its restart.
        QVERIFY(!log->contains(QStringLiteral("Restarting after error recovery delay")));
        QVERIFY(!service->hasTimer());
        QCOMPARE(refresher->calls, callsWhilePaused);
        service->resume();
        // Resume brings a timer back even after the held recovery.
        QTRY_VERIFY_WITH_TIMEOUT(service->hasTimer(), 5000);
    }

    void fifthFailureRestartsTheTimerAfterTheDelay()
    {
        // A longer recovery, so the test sees the service without a timer.
        AutoRefreshPeriods periods = shortPeriods();
        periods.errorRestartDelay = 300ms;
        TimerLog timers;
        service = std::make_unique<AutoRefreshService>(periods, timers.factory());
        // Runs 1 to 5 fail and later ones succeed, so recovery happens once, after the fifth.
        refresher->fails = [](int call) { return call <= 5; };
        const QString restartLine = QStringLiteral("[AutoRefresh] Restarting after error recovery delay");
        // Set inside the sixth run, to show that the restart line was logged before that run
        // began.
        bool sixthAfterRestart = false;
        refresher->onCall = [&](int call) {
            if (call == 6)
                sixthAfterRestart = log->containsLine(restartLine);
        };
        // What the service is when it restarts, however late that is seen.
        int callsAtRestart = -1;
        int timersAtRestart = -1;
        // Starts true, so an observer that never fires fails the check that no timer existed at
        // the restart.
        bool timerAtRestart = true;
        // The observer runs as the restart line is logged, so it records the state at that moment,
        // not when QTRY later polls.
        const int observer = logging::addObserver([&](QtMsgType, const QString &, const QString &line) {
            if (line == restartLine) {
                callsAtRestart = refresher->calls;
                timersAtRestart = int(timers.made.size());
                timerAtRestart = service->hasTimer();
            }
        });
        // Removes the observer on every exit, including an early return from a failed check,
        // because the observer captures this test's locals by reference.
        const auto removeObserver = qScopeGuard([observer] { logging::removeObserver(observer); });
        service->start(refresher->callback());
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Too many consecutive errors")), 5000);
        // Attempts 1 to 5 match runs 1 to 5, because every failure so far is part of one unbroken
        // streak.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            QVERIFY(log->containsLine(QStringLiteral("[AutoRefresh] Error during refresh (attempt ")
                + QString::number(attempt) + QStringLiteral("): Exception: Refresh failed ")
                + QString::number(attempt)));
        }
        QVERIFY(log->containsLine(QStringLiteral("[AutoRefresh] Too many consecutive errors, restarting service...")));
        // Not at the fourth: the restart line follows the fifth attempt.
        QVERIFY(indexOf(QStringLiteral("[AutoRefresh] Too many consecutive errors, restarting service..."))
            > indexOf(QStringLiteral("[AutoRefresh] Error during refresh (attempt 5): Exception: Refresh failed 5")));
        // The count is back to 0 once recovery begins, and the service stays running.
        QCOMPARE(service->consecutiveErrors(), 0);
        QVERIFY(service->isRunning());

        QTRY_VERIFY_WITH_TIMEOUT(log->containsLine(restartLine), 5000);
        // Between the fifth failure and the restart: no refresh, no timer.
        QCOMPARE(callsAtRestart, 5);
        QVERIFY(!timerAtRestart);
        // By now the restart has made a timer.
        QVERIFY(service->hasTimer());
        QTRY_COMPARE_WITH_TIMEOUT(refresher->calls, 6, 5000);
        // No refresh with the restart itself: the sixth comes from the new timer.
        QVERIFY(sixthAfterRestart);
        // Exactly one timer was made after the restart, and the sixth run's tick came from it.
        QCOMPARE(int(timers.made.size()), timersAtRestart + 1);
        QCOMPARE(timers.made.constLast()->intervalAsDuration(), interval);
        // Only one timer runs, so the timer from before the failures no longer ticks.
        QCOMPARE(timers.running(), 1);
        QCOMPARE(service->consecutiveErrors(), 0);
        // Later successes start no second recovery.
        QCOMPARE(log->count(QStringLiteral("Too many consecutive errors")), 1);
    }

    void successAfterFourFailuresResetsTheCount()
    {
        // Failures but for the fifth run, up to the ninth; the count is read
        // as the tenth run begins, however late the ticks come.
        refresher->fails = [](int call) { return call != 5 && call < 10; };
        int errorsBeforeTheTenth = -1;
        refresher->onCall = [&](int call) {
            if (call == 10)
                errorsBeforeTheTenth = service->consecutiveErrors();
        };
        service->start(refresher->callback());
        QTRY_VERIFY_WITH_TIMEOUT(refresher->calls >= 10, 10000);
        // Four errors are counted, not eight: the success at run 5 reset the count.
        QCOMPARE(errorsBeforeTheTenth, 4);
        QVERIFY(!log->contains(QStringLiteral("Too many consecutive errors")));
        QVERIFY(log->containsLine(
            QStringLiteral("[AutoRefresh] Error during refresh (attempt 4): Exception: Refresh failed 9")));
    }

    // Stop comes while the first refresh waits on its gate. When the refresh ends the service
    // still makes its timer, and the timer's first tick, finding the service stopped, removes it
    // without refreshing.
    void stopDuringTheFirstRefreshLeavesATimerThatEndsAtItsFirstTick()
    {
        Completion<bool> gate;
        refresher->gate = gate;
        service->start(refresher->callback());
        service->stop();
        gate.complete(true);
        QTRY_VERIFY(service->hasTimer());
        QVERIFY(!service->isRunning());
        // The timer goes away after its first tick.
        QTRY_VERIFY_WITH_TIMEOUT(!service->hasTimer(), 5000);
        QCOMPARE(refresher->calls, 1); // the tick refreshed nothing
    }

    void resumeDuringTheFirstRefreshLeavesOneTimer()
    {
        TimerLog timers;
        service = std::make_unique<AutoRefreshService>(shortPeriods(), timers.factory());
        Completion<bool> gate;
        refresher->gate = gate;
        service->start(refresher->callback());
        // The gate applied only to the first run, so this second run finishes at once and makes a
        // timer.
        service->resume(); // no timer yet: a second refresh at once
        QCOMPARE(refresher->calls, 2);
        QTRY_VERIFY(service->hasTimer());
        gate.complete(true);
        // Both finished refreshes log a timer start, yet only one timer stays running.
        QTRY_COMPARE(log->count(QStringLiteral("[AutoRefresh] Timer started successfully")), 2);
        QTRY_COMPARE(timers.running(), 1);
        const qsizetype made = timers.made.size();
        // Ticks go by; none of them starts another timer.
        QVERIFY(timersDueWithinHaveFired(interval * 3));
        QCOMPARE(timers.running(), 1);
        QCOMPARE(timers.made.size(), made);
    }

    void aTimerThatCannotBeStartedIsTriedAgain()
    {
        int made = 0;
        AutoRefreshService flaky(shortPeriods(),
            [&made](QObject *parent) -> QTimer * { return ++made == 1 ? nullptr : new QTimer(parent); });
        flaky.start(refresher->callback());
        QTRY_VERIFY(log->containsLine(
            QStringLiteral("[AutoRefresh] Error starting timer: Exception: No timer could be created")));
        // No timer exists until the retry delay has passed.
        QVERIFY(!flaky.hasTimer());
        QTRY_VERIFY_WITH_TIMEOUT(flaky.hasTimer(), 5000);
        // Two factory calls: the failed attempt and one retry.
        QCOMPARE(made, 2);
        QVERIFY(log->containsLine(QStringLiteral("[AutoRefresh] Timer started successfully")));
        // The retried timer ticks and refreshes.
        QTRY_VERIFY_WITH_TIMEOUT(refresher->calls >= 2, 5000);
    }

    void stopCancelsAPendingRestart()
    {
        AutoRefreshPeriods periods = shortPeriods();
        // 300 ms is five intervals, so the test sees the recovery still pending when it stops the
        // service.
        periods.errorRestartDelay = 300ms; // the stop comes well within it
        service = std::make_unique<AutoRefreshService>(periods);
        refresher->fails = [](int) { return true; };
        service->start(refresher->callback());
        QTRY_VERIFY_WITH_TIMEOUT(log->contains(QStringLiteral("Too many consecutive errors")), 5000);
        // Checked right after the streak, to confirm that the restart is still pending when stop
        // comes.
        QVERIFY(!log->contains(QStringLiteral("Restarting after error recovery delay")));
        service->stop();
        const int calls = refresher->calls;
        // Waits past the recovery delay plus one interval; a restart that outlived stop would have
        // logged and refreshed.
        QVERIFY(timersDueWithinHaveFired(periods.errorRestartDelay + interval));
        QVERIFY(!log->contains(QStringLiteral("Restarting after error recovery delay")));
        QVERIFY(!service->hasTimer());
        QCOMPARE(refresher->calls, calls);
    }

    void disposeForgetsTheCallback()
    {
        service->start(refresher->callback());
        QTRY_VERIFY(service->hasTimer());
        // After dispose, the service is stopped and a later start takes a fresh callback.
        service->dispose();
        QVERIFY(!service->isRunning());
        Refresher next;
        service->start(next.callback());
        // The new callback's first refresh runs synchronously in start.
        QCOMPARE(next.calls, 1);
        const int calls = refresher->calls;
        QTRY_VERIFY_WITH_TIMEOUT(next.calls >= 2, 5000);
        // The old callback is never called again.
        QCOMPARE(refresher->calls, calls);
        // Stopped here, so no further tick runs the callback of next, a local that ends with this
        // test.
        service->stop();
    }
};

// Runs the tests with a non-GUI application, whose event loop drives the timers and coroutines.
QTEST_GUILESS_MAIN(TestAutoRefreshService)
#include "test_auto_refresh_service.moc"
