// The application lifecycle of a desktop window: minimised or hidden is
// paused, only the window's return is resumed, focus changes are nothing;
// and the application state following it against the simulated home.
#include "providers/app_state.h"
#include "screens/common/window_lifecycle.h"
#include "services/app_lifecycle.h"
#include "services/auto_refresh_service.h"
#include "support/app_state_fixture.h"
#include "support/log_capture.h"
#include "support/warnings.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

using namespace quillane;
using namespace quillane::ui;
using namespace Qt::StringLiterals;

namespace {

using Step = std::function<void(QWidget &)>;

const QHash<QString, Step> &steps()
{
    // The table is built once, on the first call, and returned by reference, so every lookup in
    // every test shares it.
    static const QHash<QString, Step> all {
        { QStringLiteral("show"), [](QWidget &w) { w.show(); } },
        { QStringLiteral("show minimised"), [](QWidget &w) { w.showMinimized(); } },
        { QStringLiteral("minimise"), [](QWidget &w) { w.setWindowState(w.windowState() | Qt::WindowMinimized); } },
        { QStringLiteral("restore"), [](QWidget &w) { w.showNormal(); } },
        { QStringLiteral("maximise"), [](QWidget &w) { w.showMaximized(); } },
        { QStringLiteral("hide"), [](QWidget &w) { w.hide(); } },
        { QStringLiteral("focus lost"),
            [](QWidget &w) {
                // Focus changes go straight to the widget as events, delivered at once by
                // sendEvent, so they do not wait on the window system.
                QEvent deactivate(QEvent::WindowDeactivate);
                QCoreApplication::sendEvent(&w, &deactivate);
            } },
        { QStringLiteral("focus back"),
            [](QWidget &w) {
                QEvent activate(QEvent::WindowActivate);
                QCoreApplication::sendEvent(&w, &activate);
                w.activateWindow();
            } },
    };
    return all;
}

// States other than paused and resumed become "other", so an unexpected state still appears in the
// compared list and makes it differ.
QString nameOf(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::paused:
        return QStringLiteral("paused");
    case AppLifecycleState::resumed:
        return QStringLiteral("resumed");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

class TestWindowLifecycle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }
    void aWindowThatCannotBeSeenIsPaused_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("reported");
        // Each row pairs the steps, in order, with the exact states expected to be reported, in
        // order; an empty list means no change may be reported.
        const auto row = [](const char *name, QStringList actions, QStringList reported) {
            QTest::newRow(name) << actions << reported;
        };
        // A first showing is not a return, so it reports nothing.
        row("first showing", { u"show"_s }, {});
        row("minimised", { u"show"_s, u"minimise"_s }, { u"paused"_s });
        row("minimised and restored", { u"show"_s, u"minimise"_s, u"restore"_s }, { u"paused"_s, u"resumed"_s });
        row("hidden and shown", { u"show"_s, u"hide"_s, u"show"_s }, { u"paused"_s, u"resumed"_s });
        // Hiding a window that is already minimised reports no second pause, and the restore
        // resumes once.
        row("minimised, then hidden, then shown", { u"show"_s, u"minimise"_s, u"hide"_s, u"restore"_s },
            { u"paused"_s, u"resumed"_s });
        row("started minimised", { u"show minimised"_s, u"restore"_s }, { u"paused"_s, u"resumed"_s });
        // A maximised window stays visible, so neither maximising nor restoring reports anything.
        row("maximised is seen", { u"show"_s, u"maximise"_s, u"restore"_s }, {});
        row("focus comes and goes", { u"show"_s, u"focus lost"_s, u"focus back"_s, u"focus lost"_s, u"focus back"_s },
            {});
        // Focus coming back while the window is still minimised must not resume; only the restore
        // does.
        row("focus back while minimised", { u"show"_s, u"minimise"_s, u"focus lost"_s, u"focus back"_s, u"restore"_s },
            { u"paused"_s, u"resumed"_s });
    }

    void aWindowThatCannotBeSeenIsPaused()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, reported);
        AppLifecycle lifecycle;
        QStringList seen;
        connect(
            &lifecycle, &AppLifecycle::changed, this, [&seen](AppLifecycleState state) { seen.append(nameOf(state)); });
        auto window = std::make_unique<QWidget>();
        window->resize(320, 200);
        auto *mapping = new WindowLifecycle(window.get(), lifecycle);
        for (const QString &action : std::as_const(actions)) {
            // The step name is checked first because a missing name would give an empty function,
            // and calling it throws.
            QVERIFY2(steps().contains(action), qPrintable(action));
            steps().value(action)(*window);
            // Events are processed after each step so that window-state, show and hide events
            // reach the mapping before the next step.
            QCoreApplication::processEvents();
        }
        QCOMPARE(seen, reported);
        // The mapping is paused exactly when the last report was paused: "minimised" ends paused,
        // while "minimised and restored" and the rows with no reports do not.
        QCOMPARE(mapping->isPaused(), !reported.isEmpty() && reported.last() == u"paused"_s);
    }

    // The state behind the mapping: a minimised window stops the automatic
    // refresh, focus coming back does not reload anything, and only the
    // window's return refreshes at once and restarts the timer.
    void theStateFollowsTheWindow()
    {
        LogCapture log;
        AppStateFixture f;
        QVERIFY2(f.ready(), qPrintable(f.problem()));
        AppState *state = f.connectedState();
        QVERIFY(state);
        QVERIFY(f.autoRefresh().hasTimer());
        QWidget window;
        window.resize(320, 200);
        new WindowLifecycle(&window, f.lifecycle());
        window.show();
        for (const QString &action : { u"focus lost"_s, u"focus back"_s, u"focus lost"_s, u"focus back"_s })
            steps().value(action)(window);
        QCoreApplication::processEvents();
        const QString resumed = u"[AppState] App resumed - refreshing connection and data"_s;
        QCOMPARE(log.count(resumed), 0);
        QVERIFY(f.autoRefresh().hasTimer());

        window.showMinimized();
        // The pause is checked right after showMinimized with no turn of the event loop, so it
        // must be logged during that call.
        QVERIFY(log.containsLine(u"[AppState] App paused - pausing auto-refresh"_s));
        // Still running but without a timer: the pause stops the timer, not the service.
        QVERIFY(f.autoRefresh().isRunning());
        QVERIFY(!f.autoRefresh().hasTimer());
        steps().value(u"focus back"_s)(window);
        QCOMPARE(log.count(resumed), 0);

        // The count is taken before restoring, so the later check can only pass once a refresh
        // completes after the return.
        const int refreshes = log.count(u"[AppState] Refresh complete"_s);
        window.showNormal();
        // Exactly one resume is logged, during showNormal itself.
        QCOMPARE(log.count(resumed), 1);
        // QTRY_VERIFY keeps processing events until its timeout, because the restarted timer and
        // the refresh it triggers arrive later through the event loop.
        QTRY_VERIFY(f.autoRefresh().hasTimer());
        QTRY_VERIFY(log.count(u"[AppState] Refresh complete"_s) > refreshes);
    }
};

QTEST_MAIN(TestWindowLifecycle)
#include "test_window_lifecycle.moc"
