// A minimised window loads nothing by itself: the automatic refresh stays
// paused when the connection is lost and opened again meanwhile, and starts
// once the window is restored.
#include "providers/app_state.h"
#include "services/auto_refresh_service.h"
#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

const QString statesPath = u"/api/states"_s;

} // namespace

class TestPausedRefresh : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }

    void aReconnectWhileMinimisedStartsNoRefresh()
    {
        AppStateFixture f;
        QVERIFY2(f.ready(), qPrintable(f.problem()));
        // The refresh's period is far longer than the test: no tick comes in between.
        AppState *connected = f.connectedState();
        QVERIFY(connected);
        AppState &state = *connected;
        state.handleAppLifecycleChange(AppLifecycleState::paused);

        // The home drops the channel; the state opens it again and starts the refresh anew.
        const qsizetype auths = f.home().framesOfType(u"auth"_s).size();
        const qsizetype loads = f.home().requestsTo(statesPath).size();
        f.home().closeAllClients();
        QTRY_VERIFY_WITH_TIMEOUT(f.home().framesOfType(u"auth"_s).size() > auths, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && !state.isLoading() && f.autoRefresh().isRunning(), 10000);

        // A load of this test's own, through the same client, asked for after
        // the one a refresh at the start would have asked for: besides it,
        // only the connection attempt's own load.
        const std::optional<HomeAssistantConfig> config = state.settings()->homeAssistantConfig();
        QVERIFY(runTask(state.haService().getStates(*config)).succeeded());
        QCOMPARE(f.home().requestsTo(statesPath).size(), loads + 2);
        QVERIFY(!f.autoRefresh().hasTimer());
        QVERIFY(f.autoRefresh().isPaused());

        // Restored: the resume's own load and the refresh's, then the timer.
        state.handleAppLifecycleChange(AppLifecycleState::resumed);
        QTRY_VERIFY_WITH_TIMEOUT(f.autoRefresh().hasTimer(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.home().requestsTo(statesPath).size(), loads + 4, 10000);
    }
};

QTEST_GUILESS_MAIN(TestPausedRefresh)
#include "test_paused_refresh.moc"
