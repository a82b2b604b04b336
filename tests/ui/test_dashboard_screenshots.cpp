// The dashboard in a real window (under Xvfb), in the light and the dark theme,
// saved as PNG under <build>/tests/screenshots/dashboard/ for a look by eye:
// - the simulated home (on 127.0.0.1, signed in at the Auth Emulator): the
//   whole grid, the "On" tab, an area filter, the top-sensors editor and, with
//   the home stopped, the connection-failure view;
// - a small sample home filled in through the state's testing setters.
// Each picture also comes with checks of what it shows.

#include "providers/app_state.h"
#include "rules/entity_card_rules.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/user_preferences_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/screenshots.h"
#include "support/warnings.h"
#include "ui/dashboard_homes.h"
#include "ui/grid/dashboard_components.h"
#include "ui/grid/entity_card.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/grid/top_sensors_editor.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/ui_tasks.h"
#include "ui/ui_state.h"
#include "utils/logging.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

QString themeName(bool dark)
{
    return dark ? u"dark"_s : u"light"_s;
}

void applyTheme(bool dark)
{
    ui::ThemeController::instance().apply(dark ? ui::AppTheme::dark_() : ui::AppTheme::light());
}

QStringList rowsOf(const DashboardScreen &screen)
{
    QStringList ids;
    for (int i = 0; i < screen.model()->rowCount(); ++i)
        ids.append(screen.model()->entityAt(i)->entityId());
    return ids;
}

// The rows in view whose cards ask for a picture.
QList<int> pictureRowsInView(DashboardScreen &screen, const AppState &state)
{
    QList<int> rows;
    for (int row : screen.grid()->visibleRows()) {
        const EntityPtr entity = screen.model()->entityAt(row);
        if (card::pictureRequest(*entity, state.settings() ? &*state.settings() : nullptr))
            rows.append(row);
    }
    return rows;
}

// Whether every picture of the cards in view has arrived or failed.
bool picturesSettled(DashboardScreen &screen, const AppState &state)
{
    for (int row : pictureRowsInView(screen, state)) {
        const auto request = card::pictureRequest(*screen.model()->entityAt(row), &*state.settings());
        if (screen.pictures()->picture(*request).isNull() && !screen.pictures()->hasFailed(request->url()))
            return false;
    }
    return true;
}

} // namespace

class TestDashboardScreenshots : public QObject {
    Q_OBJECT

    std::unique_ptr<LiveDashboard> live;

    static void save(QWidget &window, const QString &name)
    {
        QCoreApplication::processEvents();
        QVERIFY2(window.grab().save(screenshotPath(u"dashboard/"_s + name)), qPrintable(name));
    }

private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines()
            + QStringList {
                QStringLiteral("QNativeSocketEngine::write() was not called in QAbstractSocket::ConnectedState") });
    }
    void initTestCase() { logging::install(); }

    void cleanup()
    {
        live.reset();
        applyTheme(false);
    }

    void theSimulatedHome_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theSimulatedHome()
    {
        QFETCH(bool, dark);
        applyTheme(dark);
        live = std::make_unique<LiveDashboard>();
        QVERIFY2(live->f->ready(), qPrintable(live->f->problem()));
        const QString theme = themeName(dark);
        AppState &state = live->connect();
        DashboardScreen *screen = live->screen;
        ui::PageStack *stack = live->stack.get();
        QVERIFY(QTest::qWaitForWindowExposed(stack));
        // The account starts with no top sensors: choose the usual ones, as the editor's Save would.
        const AppSettings &settings = *state.settings();
        ui::startDetached(state.saveSettings(settings.copyWith(settings.dashboardConfig().copyWith(
            { .topSensorEntityIds = DashboardConfig::getDefaultTopSensorEntityIds() }))));
        QTRY_VERIFY(screen->pills().size() >= 5);
        // The controls lie below every row of the bar.
        const auto *bar = screen->findChild<QWidget *>(u"topSensorsBar"_s);
        const auto *controls = screen->findChild<QWidget *>(u"dashboardControls"_s);
        QTRY_VERIFY(controls->mapTo(screen, QPoint(0, 0)).y() >= bar->mapTo(screen, QPoint(0, bar->height())).y());
        // Every pill and the edit button have a place of their own inside the bar.
        const auto *edit = screen->findChild<QWidget *>(u"topSensorsEditButton"_s);
        QTRY_VERIFY(bar->rect().contains(edit->geometry()));
        for (const SensorPill *pill : screen->pills()) {
            QVERIFY(bar->rect().contains(pill->geometry()));
            QVERIFY(!pill->geometry().intersects(edit->geometry()));
        }
        QTRY_VERIFY(screen->model()->rowCount() > 0);
        QCOMPARE(screen->model()->rowCount(), int(state.entities().size()));
        // The first card has the keyboard focus.
        QTRY_VERIFY(screen->grid()->hasFocus());
        QCOMPARE(screen->grid()->currentIndex().row(), 0);
        // The pictures in view have arrived; each covers its card to the edges.
        QVERIFY(!pictureRowsInView(*screen, state).isEmpty());
        QTRY_VERIFY(picturesSettled(*screen, state));
        screen->grid()->viewport()->repaint();
        const QImage grid = screen->grid()->viewport()->grab().toImage();
        const QColor plain = ui::ThemeController::instance().current().card;
        for (int row : pictureRowsInView(*screen, state)) {
            const auto request = card::pictureRequest(*screen->model()->entityAt(row), &*state.settings());
            if (screen->pictures()->hasFailed(request->url()))
                continue;
            const QRect rect = screen->grid()->visualRect(screen->model()->index(row));
            // Along the left and right edges, halfway down: the picture, not the card colour under it.
            for (const int x : { rect.left() + 1, rect.right() - 1 }) {
                const QColor edge
                    = grid.pixelColor((QPointF(x, rect.center().y()) * grid.devicePixelRatio()).toPoint());
                QVERIFY2(edge != plain
                        && edge != QColor::fromRgbF(plain.redF() * 0.7, plain.greenF() * 0.7, plain.blueF() * 0.7),
                    qPrintable(screen->model()->entityAt(row)->entityId()));
            }
        }
        save(*stack, u"home_all_"_s + theme);

        screen->setTab(u"devices-on"_s);
        QVERIFY(screen->model()->rowCount() > 0);
        for (const QString &id : rowsOf(*screen)) {
            const QString entityState = state.entity(id)->state();
            QVERIFY2(entityState == u"on"_s || entityState == u"open"_s || entityState == u"playing"_s, qPrintable(id));
        }
        save(*stack, u"home_on_"_s + theme);

        // An area filter over all entities.
        screen->setTab(u"all"_s);
        QComboBox *areas = screen->areaMenu();
        QTRY_VERIFY2(areas->count() > 1, "the simulated home has areas");
        const QString area = areas->itemData(1).toString();
        screen->setArea(area);
        QCOMPARE(areas->currentText(), area);
        QVERIFY(screen->model()->rowCount() > 0);
        for (const QString &id : rowsOf(*screen))
            QCOMPARE(state.entityAreaMap().value(id), area);
        save(*stack, u"home_area_"_s + theme);
        screen->setArea(std::nullopt);

        TopSensorsEditor *editor = screen->showTopSensorsEditor();
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        QVERIFY(editor->model()->rowCount() > 0);
        save(*stack, u"home_top_sensors_editor_"_s + theme);
        ModalOverlay::current(screen)->dismiss();

        // The home goes away: the attempts fail and the connection-failure view shows.
        live->f->home().close();
        QMetaObject::invokeMethod(screen, [&state] { ui::startDetached(state.connectToHomeAssistant()); });
        QTRY_VERIFY_WITH_TIMEOUT(screen->currentView() == DashboardScreen::View::connectionFailed, 20000);
        QVERIFY(!screen->findChild<QLabel *>(u"failureText"_s)->text().isEmpty());
        save(*stack, u"connection_failed_"_s + theme);
        // "Try Again" shows the dashboard at once while the new attempt runs.
        QTest::mouseClick(screen->findChild<QPushButton *>(u"failureTryAgain"_s), Qt::LeftButton);
        QCOMPARE(screen->currentView(), DashboardScreen::View::dashboard);
    }

    void aSampleHome_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void aSampleHome()
    {
        QFETCH(bool, dark);
        applyTheme(dark);
        const QString theme = themeName(dark);
        UiState state;
        UserPreferencesService userPreferences(&state.preferences);
        fillSampleDashboardHome(*state);
        ui::PageStack window;
        auto *dashboard = new DashboardScreen(*state, nullptr, &userPreferences);
        window.setRoot(dashboard);
        showDashboardWindow(window);
        dashboard->setTab(u"all"_s);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(dashboard->grid()->hasFocus());
        QCOMPARE(dashboard->model()->rowCount(), 10);
        QCOMPARE(dashboard->pills().size(), 5); // the missing id gives none
        save(window, u"sample_all_"_s + theme);

        dashboard->setTab(u"devices-on"_s);
        QVERIFY(dashboard->findChild<QToolButton *>(u"tab-devices-on"_s)->isChecked());
        QVERIFY(!dashboard->findChild<QToolButton *>(u"tab-all"_s)->isChecked());
        QCOMPARE(rowsOf(*dashboard),
            (QStringList { u"binary_sensor.front_door"_s, u"light.kitchen"_s, u"media_player.tv"_s }));
        save(window, u"sample_on_"_s + theme);

        TopSensorsEditor *editor = dashboard->showTopSensorsEditor();
        QVERIFY(editor);
        save(window, u"sample_top_sensors_editor_"_s + theme);
        ModalOverlay::current(dashboard)->dismiss();

        state->setFlagsForTesting({ .connectionFailed = true, .errorMessage = u"Exception: Connection refused"_s });
        QCOMPARE(dashboard->currentView(), DashboardScreen::View::connectionFailed);
        save(window, u"sample_connection_failed_"_s + theme);

        // No server configured: the set-up view, with the error as its heading.
        state->setSettingsForTesting(makeSettings());
        state->setFlagsForTesting({ .errorMessage = u"No systems found"_s });
        QCOMPARE(dashboard->currentView(), DashboardScreen::View::setup);
        QCOMPARE(dashboard->findChild<QLabel *>(u"setupHeading"_s)->text(), u"No systems found"_s);
        save(window, u"sample_setup_"_s + theme);
    }
};

QTEST_MAIN(TestDashboardScreenshots)
#include "test_dashboard_screenshots.moc"
