// The application state's retry series against a home that accepts the token
// and then closes every channel: a channel that closes before it has settled
// is one more failed attempt, so the series ends; only a channel that stayed
// up lets the next loss start a new series.
#include "providers/app_state.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/app_state_test_case.h"

#include <QtTest>

#include <chrono>

using namespace quillane;
using namespace std::chrono_literals;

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
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f->heldWaits(), 1, 10000);
            QVERIFY(!state.connectionFailed());
            QCOMPARE(state.connectionAttempts(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestAppStateReconnectSeries)
#include "test_app_state_reconnect_series.moc"
