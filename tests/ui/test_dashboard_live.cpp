// The dashboard on real peers: the simulated home and customer service on
// 127.0.0.1 and an account at the Auth Emulator.

#include "providers/app_state.h"
#include "screens/dashboard_screen.h"
#include "services/user_preferences_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "utils/logging.h"
#include "widgets/app_theme.h"
#include "widgets/entity_card.h"
#include "widgets/entity_grid_model.h"
#include "widgets/entity_grid_view.h"
#include "widgets/page_stack.h"
#include "widgets/top_sensors_editor.h"
#include "widgets/ui_tasks.h"

#include <QApplication>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestDashboardLive : public QObject {
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    std::unique_ptr<UserPreferencesService> preferences;
    std::unique_ptr<ui::PageStack> stack;
    DashboardScreen *screen = nullptr;

    AppState &connected()
    {
        f->signInNewAccount();
        f->storeConfiguredHome();
        AppState &state = f->makeState();
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && !state.isLoading(), 15000); }();
        preferences = std::make_unique<UserPreferencesService>(&f->preferences());
        stack = std::make_unique<ui::PageStack>();
        screen = new DashboardScreen(state, nullptr, preferences.get());
        stack->setRoot(screen);
        stack->resize(1280, 720);
        stack->show();
        // Under a real display without a window manager, focus needs an active window.
        stack->activateWindow();
        QApplication::setActiveWindow(stack.get());
        screen->setTab(u"all"_s);
        return state;
    }

    QList<QJsonObject> callsFor(const QString &entityId) const
    {
        QList<QJsonObject> calls;
        for (const auto &frame : f->home().framesOfType(u"call_service"_s)) {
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
        ui::ThemeController::instance().apply(ui::AppTheme::light());
        f = std::make_unique<AppStateFixture>();
        QVERIFY2(f->ready(), qPrintable(f->problem()));
    }

    void cleanup()
    {
        stack.reset();
        screen = nullptr;
        f.reset();
        preferences.reset();
    }

    void quickSwitchUnderABurst()
    {
        AppState &state = connected();
        QVERIFY(QTest::qWaitForWindowExposed(stack.get()));
        EntityGridModel *model = screen->model();
        QTRY_VERIFY(model->rowCount() > 0);
        // A switch card in view.
        int row = -1;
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
        f->home().clearRecords();
        f->home().startChanges(400);
        QTRY_VERIFY(f->home().changesPushed() > 100);
        // The card may move or change under the pointer while events keep coming:
        // the click acts once, on the entity it was pressed on.
        const QRect rect = screen->grid()->visualRect(model->index(row));
        const CardLayout layout = CardLayout::of(QRectF(rect), card::QuickControl::toggle);
        QCOMPARE(model->entityAt(row)->entityId(), id);
        const QString expected = card::toggleService(*model->entityAt(row));
        QTest::mouseClick(screen->grid()->viewport(), Qt::LeftButton, {}, layout.toggle.center().toPoint());
        QTRY_COMPARE(callsFor(id).size(), 1);
        const QJsonObject call = callsFor(id).first();
        QCOMPARE(call.value(u"domain"_s).toString(), domain);
        QCOMPARE(call.value(u"service"_s).toString(), expected);
        QCOMPARE(call.value(u"service_data"_s).toObject().keys(), QStringList { u"entity_id"_s });
        const qint64 pushed = f->home().changesPushed();
        QTRY_VERIFY(f->home().changesPushed() > pushed + 100);
        f->home().stopChanges();
        QCOMPARE(f->home().framesOfType(u"call_service"_s).size(), 1);
        QVERIFY(state.isConnected());
    }
};

QTEST_MAIN(TestDashboardLive)
#include "test_dashboard_live.moc"
