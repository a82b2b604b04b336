// The application state's retry series: against a home that accepts the token
// and then closes every channel (a channel that closes before it has settled
// is one more failed attempt, so the series ends; only a channel that stayed
// up lets the next loss start a new series), a channel that never
// authenticates, a home that freezes, and the way back after the series'
// failure view.
#include "providers/app_state.h"
#include "services/app_lifecycle.h"
#include "services/network_reachability.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/app_state_test_case.h"
#include "support/barriers.h"
#include "support/liveness_limits.h"

#include <QtTest>

#include <chrono>

using namespace quillane;
using namespace std::chrono_literals;

namespace {

const QString finalFailurePrefix = QStringLiteral("Failed to connect to Home Assistant after 5 attempts: ");

} // namespace

class TestAppStateReconnectSeries : public AppStateTestCase {
    Q_OBJECT

private Q_SLOTS:
    void aChannelThatClosesSoonFailsAnAttempt_data()
    {
        QTest::addColumn<int>("settledMs");
        QTest::addColumn<QList<std::chrono::milliseconds>>("waits");
        QTest::addColumn<bool>("seriesEnds");
        QTest::newRow("each channel closes before it has settled")
            << 30000 << QList<std::chrono::milliseconds> { 2000ms, 4000ms, 6000ms, 8000ms, 10000ms } << true;
        QTest::newRow("each channel has settled when it closes")
            << 0 << QList<std::chrono::milliseconds> { 2000ms, 2000ms, 2000ms, 2000ms, 2000ms } << false;
    }
    void aChannelThatClosesSoonFailsAnAttempt()
    {
        QFETCH(int, settledMs);
        QFETCH(QList<std::chrono::milliseconds>, waits);
        QFETCH(bool, seriesEnds);
        f->signInNewAccount();
        f->storeConfiguredHome();
        // auth_required, auth_ok, the result of the event subscription: then the channel is dropped.
        f->home().faults().closeAfterFrames = 3;
        f->holdWaits = true;
        AppStateFixture::Options options;
        options.timing.settledChannel = std::chrono::milliseconds(settledMs);
        QSignalSpy channels(&f->home(), &simhome::SimHome::clientConnected);
        AppState &state = f->makeState(options);

        for (int loss = 1; loss <= 5; ++loss) {
            QTRY_COMPARE_WITH_TIMEOUT(f->heldWaits(), 1, 10000);
            QVERIFY2(!state.connectionFailed(), qPrintable(QStringLiteral("after loss %1").arg(loss)));
            QVERIFY(state.isLoading());
            f->releaseWaits();
        }
        QCOMPARE(f->waits.mid(0, 5), waits);
        if (seriesEnds) {
            // The sixth channel's loss is the series' sixth failure: the failure view.
            QTRY_VERIFY_WITH_TIMEOUT(state.connectionFailed(), 10000);
            QVERIFY2(state.errorMessage()->startsWith(
                         QStringLiteral("Failed to connect to Home Assistant after 5 attempts: ")),
                qPrintable(*state.errorMessage()));
            QVERIFY(!state.isLoading());
            QCOMPARE(state.connectionAttempts(), 5);
            QVERIFY(!state.hasScheduledRetry());
            QCOMPARE(f->heldWaits(), 0);
            // Six channels in the series' 30 s; the way back waits at least a
            // minute more: no more than seven in the first 90 s.
            QCOMPARE(channels.count(), 6);
            QVERIFY(state.hasScheduledWayBack());
            QVERIFY(options.timing.wayBack >= 60s);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f->heldWaits(), 1, 10000);
            QVERIFY(!state.connectionFailed());
            QCOMPARE(state.connectionAttempts(), 1);
        }
    }

    // A channel that is not authenticated within its time limit, or is
    // refused before, fails the attempt: the series runs and ends in the
    // failure view, which names the reason.
    void anUnauthenticatedChannelFailsTheAttempt_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("silent after the handshake")
            << QStringLiteral("silent") << QStringLiteral("The WebSocket was not authenticated within 300 ms");
        QTest::newRow("auth never answered")
            << QStringLiteral("no auth_ok") << QStringLiteral("The WebSocket was not authenticated within 300 ms");
        QTest::newRow("reverse proxy refuses the upgrade (400)") << QStringLiteral(
            "400") << QStringLiteral("The server refused the WebSocket connection: HTTP 400 (Bad Request)");
    }
    void anUnauthenticatedChannelFailsTheAttempt()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        f->signInNewAccount();
        f->storeConfiguredHome();
        if (fault == QLatin1String("silent"))
            f->home().faults().silentAfterHandshake = true;
        else if (fault == QLatin1String("no auth_ok"))
            f->home().faults().withholdAuthOk = true;
        else
            f->home().faults().refuseUpgrade();
        AppStateFixture::Options options;
        options.homeAssistantLimits = quickLiveness();
        AppState &state = f->makeState(options);
        QTRY_VERIFY_WITH_TIMEOUT(state.connectionFailed(), 20000);
        QCOMPARE(f->waits.mid(0, 5), (QList<std::chrono::milliseconds> { 2000ms, 4000ms, 6000ms, 8000ms, 10000ms }));
        QVERIFY(log->contains(QStringLiteral("Connection attempt 6 failed: Exception: ") + reason));
        QCOMPARE(*state.errorMessage(), finalFailurePrefix + QStringLiteral("Exception: ") + reason);
        QVERIFY(!state.isConnected());
        QVERIFY(!state.isLoading());
    }

    // A home frozen under the dashboard (its sockets open, nothing answered)
    // is given up by the missing pong, at the ping or at once on a resume;
    // the connection rules then find it again once it thaws.
    void aFrozenHomeIsGivenUpAndFoundAgain_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("the next ping") << false;
        QTest::newRow("a resume checks at once") << true;
    }
    void aFrozenHomeIsGivenUpAndFoundAgain()
    {
        QFETCH(bool, resume);
        AppStateFixture::Options options;
        options.homeAssistantLimits = quickLiveness();
        if (resume)
            options.homeAssistantLimits->liveness.pingInterval = std::chrono::hours(1);
        AppState *connected = f->connectedState(options);
        QVERIFY(connected);
        AppState &state = *connected;
        f->holdWaits = true;
        f->home().setFrozen(true);
        if (resume) {
            QVERIFY(timersDueWithinHaveFired(1500ms));
            QVERIFY(state.isConnected()); // nothing asked the home yet
            state.handleAppLifecycleChange(AppLifecycleState::resumed);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!state.isConnected(), 10000);
        QVERIFY(log->contains(QStringLiteral("No answer to the WebSocket ping within 1 s: connection closed")));
        QTRY_VERIFY(
            log->contains(QStringLiteral("[AppState] The connection to Home Assistant was lost; reconnecting")));
        QTRY_VERIFY(f->heldWaits() >= 1);
        QVERIFY(state.isLoading());

        f->home().setFrozen(false);
        f->holdWaits = false;
        f->releaseWaits();
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && !state.isLoading() && !state.connectionFailed(), 20000);
    }

    // After the failure view the state keeps trying by itself, far apart; while
    // minimised it waits for the restore, which tries at once; a network that
    // comes back tries at once. A success takes the failure view away.
    void theWayBackFindsAHomeThatReturns_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("by itself") << QStringLiteral("timer");
        QTest::newRow("restored window") << QStringLiteral("restore");
        QTest::newRow("network back") << QStringLiteral("network");
    }
    void theWayBackFindsAHomeThatReturns()
    {
        QFETCH(QString, path);
        f->signInNewAccount();
        f->storeConfiguredHome();
        f->home().stopListening();
        AppStateFixture::Options options;
        options.homeAssistantLimits = quickLiveness();
        options.timing.wayBack = path == QLatin1String("network") ? std::chrono::milliseconds(std::chrono::hours(1))
                                                                  : std::chrono::milliseconds(300ms);
        AppState &state = f->makeState(options);
        if (path == QLatin1String("restore"))
            f->lifecycle().report(AppLifecycleState::paused);
        QTRY_VERIFY_WITH_TIMEOUT(state.connectionFailed(), 20000);
        QVERIFY(state.hasScheduledWayBack());
        const QString tryLine = QStringLiteral("[AppState] Trying to connect to Home Assistant again");
        if (path == QLatin1String("timer")) {
            // It keeps trying while the home is away, and the failure view stays.
            QTRY_VERIFY_WITH_TIMEOUT(log->count(tryLine) >= 2, 10000);
            QTRY_VERIFY(state.hasScheduledWayBack());
            QVERIFY(state.connectionFailed());
            QVERIFY(!state.isLoading());
        } else if (path == QLatin1String("restore")) {
            QTRY_VERIFY_WITH_TIMEOUT(
                log->contains(QStringLiteral("[AppState] Minimised: the next connection try waits for the window")),
                10000);
        }
        QVERIFY(f->home().resumeListening());
        if (path == QLatin1String("restore")) {
            // Nothing tries while minimised, however many times the way back comes due.
            QVERIFY(timersDueWithinHaveFired(1000ms));
            QVERIFY(state.connectionFailed());
            QCOMPARE(log->count(tryLine), 0);
            f->lifecycle().report(AppLifecycleState::resumed);
        } else if (path == QLatin1String("network")) {
            Q_EMIT f->network().cameBack();
        }
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && !state.connectionFailed() && !state.isLoading(), 20000);
        QVERIFY(!state.errorMessage());
        QVERIFY(!state.entities().isEmpty());
        QVERIFY(!state.hasScheduledWayBack());
    }
};

QTEST_GUILESS_MAIN(TestAppStateReconnectSeries)
#include "test_app_state_reconnect_series.moc"
