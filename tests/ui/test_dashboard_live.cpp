// The dashboard on real peers: the simulated home and customer service on
// 127.0.0.1 and an account at the Auth Emulator.

#include "providers/app_state.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/user_preferences_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/warnings.h"
#include "ui/dashboard_homes.h"
#include "ui/grid/entity_card.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/grid/top_sensors_editor.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/ui_tasks.h"
#include "utils/logging.h"

#include <QApplication>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestDashboardLive : public QObject {
    Q_OBJECT

    std::unique_ptr<LiveDashboard> live;
    DashboardScreen *screen = nullptr;

    // The screen exists only after connect(), so each test calls this before using screen.
    AppState &connected()
    {
        AppState &state = live->connect();
        screen = live->screen;
        return state;
    }

    // Picks the recorded call_service frames whose service_data.entity_id equals the given id, in
    // recorded order.
    QList<QJsonObject> callsFor(const QString &entityId) const
    {
        QList<QJsonObject> calls;
        for (const auto &frame : live->f->home().framesOfType(u"call_service"_s)) {
            const QJsonObject call = frame.json.toObject();
            if (call.value(u"service_data"_s).toObject().value(u"entity_id"_s).toString() == entityId)
                calls.append(call);
        }
        return calls;
    }

private Q_SLOTS:
    void initTestCase() { logging::install(); }

    void init()
    {
        // Failed service calls log a "[AppState] Service call " line, which is allowed here on top
        // of the usual connection lines.
        failOnUnexpectedWarnings(
            appStateConnectionLines() + QStringList { QStringLiteral("[AppState] Service call ") });
        ui::ThemeController::instance().apply(ui::AppTheme::light());
        live = std::make_unique<LiveDashboard>();
        QVERIFY2(live->f->ready(), qPrintable(live->f->problem()));
    }

    void cleanup()
    {
        // screen points into the dashboard that live owns, so it is cleared before live is
        // destroyed.
        screen = nullptr;
        live.reset();
    }

    void quickSwitchUnderABurst()
    {
        AppState &state = connected();
        QVERIFY(QTest::qWaitForWindowExposed(live->stack.get()));
        EntityGridModel *model = screen->model();
        QTRY_VERIFY(model->rowCount() > 0);
        // A switch card in view.
        int row = -1;
        // Only a toggle card lying wholly inside the viewport is taken, so the click lands on the
        // card.
        for (int r : screen->grid()->visibleRows()) {
            if (card::quickControl(model->entityAt(r)->domain()) == card::QuickControl::toggle
                && screen->grid()->viewport()->rect().contains(screen->grid()->visualRect(model->index(r)))) {
                row = r;
                break;
            }
        }
        QVERIFY2(row >= 0, "no switch card in view");
        const QString id = model->entityAt(row)->entityId();
        const QString domain = model->entityAt(row)->domain();
        // Records are cleared so the count below holds only calls made by this click.
        live->f->home().clearRecords();
        live->f->home().startChanges(400);
        // Waiting for more than 100 pushed changes ensures the click happens in the middle of the
        // burst.
        QTRY_VERIFY(live->f->home().changesPushed() > 100);
        // The card may move or change under the pointer while events keep coming:
        // the click acts once, on the entity it was pressed on.
        const QRect rect = screen->grid()->visualRect(model->index(row));
        const CardLayout layout = CardLayout::of(QRectF(rect), card::QuickControl::toggle);
        QCOMPARE(model->entityAt(row)->entityId(), id);
        // The expected service is computed from the entity as it stands just before the press.
        const QString expected = card::toggleService(*model->entityAt(row));
        QTest::mouseClick(screen->grid()->viewport(), Qt::LeftButton, {}, layout.toggle.center().toPoint());
        QTRY_COMPARE(callsFor(id).size(), 1);
        const QJsonObject call = callsFor(id).first();
        QCOMPARE(call.value(u"domain"_s).toString(), domain);
        QCOMPARE(call.value(u"service"_s).toString(), expected);
        QCOMPARE(call.value(u"service_data"_s).toObject().keys(), QStringList { u"entity_id"_s });
        // After the click, another 100 changes are let through so that any late second call would
        // be recorded before the count of exactly one is checked.
        const qint64 pushed = live->f->home().changesPushed();
        QTRY_VERIFY(live->f->home().changesPushed() > pushed + 100);
        live->f->home().stopChanges();
        QCOMPARE(live->f->home().framesOfType(u"call_service"_s).size(), 1);
        QVERIFY(state.isConnected());
    }

    // A quick control whose call the server refuses shows the failure on the
    // message bar, as the dialogs do.
    void aFailedQuickControlCallIsShown_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("part");
        QTest::newRow("switch") << u"switch"_s << int(CardPart::toggle);
        QTest::newRow("light") << u"light"_s << int(CardPart::toggle);
        QTest::newRow("alarm arm away") << u"alarm_control_panel"_s << int(CardPart::armAway);
    }
    void aFailedQuickControlCallIsShown()
    {
        QFETCH(QString, domain);
        QFETCH(int, part);
        AppState &state = connected();
        QVERIFY(QTest::qWaitForWindowExposed(live->stack.get()));
        EntityGridModel *model = screen->model();
        QTRY_VERIFY(model->rowCount() > 0);
        int row = -1;
        // For the arm-away row, a panel that is already armed_away is skipped.
        for (int r = 0; r < model->rowCount() && row < 0; ++r) {
            const EntityPtr entity = model->entityAt(r);
            if (entity->domain() == domain && (part != int(CardPart::armAway) || entity->state() != u"armed_away"_s))
                row = r;
        }
        QVERIFY2(row >= 0, qPrintable(u"no %1 card"_s.arg(domain)));
        EntityGridView *grid = screen->grid();
        // The card is scrolled into view and the test waits until it is fully visible, so the
        // click point computed from its rect lies on screen.
        grid->scrollTo(model->index(row));
        QTRY_VERIFY(grid->viewport()->rect().contains(grid->visualRect(model->index(row))));
        const QString id = model->entityAt(row)->entityId();
        live->f->home().clearRecords();
        // From here on, every call_service result fails with this error code and message.
        live->f->home().faults().failResults(u"call_service"_s, u"home_assistant_error"_s, u"Device is stuck"_s);
        // No message bar may be showing before the click, so the one checked later must come from
        // this failure.
        QVERIFY(!ui::MessageBar::current(screen));
        const CardLayout layout
            = CardLayout::of(QRectF(grid->visualRect(model->index(row))), card::quickControl(domain));
        // Toggle rows click the toggle. The arm-away row clicks alarmButtons[1].
        const QPoint point = part == int(CardPart::toggle) ? layout.toggle.center().toPoint()
                                                           : layout.alarmButtons[1].center().toPoint();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, point);
        QTRY_COMPARE(callsFor(id).size(), 1);
        QTRY_VERIFY(ui::MessageBar::current(screen));
        const QString text = ui::MessageBar::current(screen)->text();
        // The bar is expected to show a fixed prefix followed by the server's message.
        QVERIFY2(
            text.startsWith(u"Failed to call service: "_s) && text.contains(u"Device is stuck"_s), qPrintable(text));
        // A refused call must leave the connection up.
        QVERIFY(state.isConnected());
    }
};

QTEST_MAIN(TestDashboardLive)
#include "test_dashboard_live.moc"
