/*
 * Qt Test cases for the dashboard screen. Most tests build a Screen fixture, which is a
 * DashboardScreen at the root of a page stack in a shown window. They then drive the state through
 * its testing setters, or drive the screen through its own setters and clicks, and check the view
 * chosen, the grid's rows, the menus, the top-sensor pills, the editor and the pages it pushes.
 * Data-driven tests pair a _data slot, which declares columns and rows, with a slot of the same
 * name that reads them back with QFETCH. Preference writes are checked by reading the same store
 * through a second UserPreferencesService, with QTRY waiting for the asynchronous answer.
 */
#include "models/notification.h"
#include "screens/account/system_selection_screen.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/settings_service.h"
#include "services/user_preferences_service.h"
#include "support/control_looks.h"
#include "support/focus_walk.h"
#include "support/warnings.h"
#include "ui/dashboard_homes.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/grid/dashboard_components.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/grid/top_sensors_editor.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/outlined_button.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/top_bar.h"
#include "ui/ui_state.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// The full sample entity list, for tests that feed entities in themselves or drop one from them.
QList<EntityPtr> home()
{
    return sampleDashboardEntities();
}

// Each i gives its own id "n<i>" and title, so a list built from 0..6 holds seven distinct
// notifications; the message and timestamp are the same for all.
AppNotification notification(int i)
{
    return AppNotification::fromJson(QJsonObject {
        { u"notification_id"_s, u"n%1"_s.arg(i) },
        { u"title"_s, u"Title %1"_s.arg(i) },
        { u"message"_s, u"Message"_s },
        { u"created_at"_s, u"2024-05-01T10:00:00+00:00"_s },
    });
}

// A dashboard in a page stack of a 1280 x 720 window.
struct Screen {
    // Declared first because members are built in declaration order and preferences takes the
    // address of state.preferences.
    UiState state;
    UserPreferencesService preferences { &state.preferences };
    ui::PageStack stack;
    // Handed to the stack through setRoot in the constructor; Screen never deletes it.
    DashboardScreen *screen = nullptr;

    // Passing false leaves the state empty, so a test can set settings, flags or entities itself
    // and see the screen react to them.
    explicit Screen(bool withHome = true)
    {
        // The home is filled before the screen is built, so the screen's first view already has
        // its entities.
        if (withHome)
            fillSampleDashboardHome(*state);
        screen = new DashboardScreen(*state, nullptr, &preferences);
        stack.setRoot(screen);
        stack.resize(1280, 720);
        // Shown so that tests that wait for the window and check focus, visibility and layout have
        // a real window.
        stack.show();
    }

    // The entity ids in model row order, which is what the grid shows after tab, area, type and
    // sort have been applied.
    QStringList rows() const
    {
        QStringList ids;
        for (int i = 0; i < screen->model()->rowCount(); ++i)
            ids.append(screen->model()->entityAt(i)->entityId());
        return ids;
    }
};

} // namespace

class TestDashboardScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function.
    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines());
        // Resetting here matters because a QVERIFY that fails returns early and skips a test's own
        // switch back to light.
        ui::ThemeController::instance().apply(ui::AppTheme::light());
    }

    // The rows trace how the view is chosen. Without settings, the view waits, even when the
    // failed or loading flag is set, unless an error message (giving setup) or a need to select a
    // system is present. With settings, selection comes first, then no server gives setup, then
    // failed gives connectionFailed, and otherwise the dashboard shows.
    void viewChoice_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("view");
        QTest::newRow("settings not loaded")
            << false << false << false << false << QString() << false << int(DashboardScreen::View::waiting);
        QTest::newRow("not loaded, failed")
            << false << false << false << true << QString() << false << int(DashboardScreen::View::waiting);
        QTest::newRow("not loaded, systems being fetched")
            << false << false << false << false << QString() << true << int(DashboardScreen::View::waiting);
        // After a logout the settings stay none: the account's systems decide.
        QTest::newRow("not loaded, system list failed")
            << false << false << false << false << u"Failed to fetch systems: Connection refused"_s << false
            << int(DashboardScreen::View::setup);
        QTest::newRow("not loaded, no systems")
            << false << false << false << false << u"No systems found for your account."_s << false
            << int(DashboardScreen::View::setup);
        QTest::newRow("not loaded, several systems")
            << false << false << true << false << QString() << false << int(DashboardScreen::View::systemSelection);
        QTest::newRow("selection before set-up")
            << true << false << true << false << QString() << false << int(DashboardScreen::View::systemSelection);
        // Failed is set but no server is configured, so the failure does not reach the
        // connection-failure view.
        QTest::newRow("set-up") << true << false << false << true << QString() << false
                                << int(DashboardScreen::View::setup);
        QTest::newRow("failed") << true << true << false << true << QString() << false
                                << int(DashboardScreen::View::connectionFailed);
        QTest::newRow("dashboard") << true << true << false << false << QString() << false
                                   << int(DashboardScreen::View::dashboard);
    }
    void viewChoice()
    {
        QFETCH(bool, settings);
        QFETCH(bool, server);
        QFETCH(bool, selection);
        QFETCH(bool, failed);
        QFETCH(QString, error);
        QFETCH(bool, loading);
        QFETCH(int, view);
        // No sample home, so only what this row sets decides the view.
        Screen s(false);
        if (settings) {
            // A true server column gives the settings a HomeAssistantConfig; false gives none.
            s.state->setSettingsForTesting(makeSettings({}, {},
                server ? std::optional(HomeAssistantConfig { u"http://127.0.0.1:9"_s, u"t"_s }) : std::nullopt));
        }
        // Fields left out keep their defaults; an empty error column becomes nullopt, so it means
        // no message at all rather than an empty one.
        s.state->setFlagsForTesting({ .isLoading = loading,
            .connectionFailed = failed,
            .needsSystemSelection = selection,
            .errorMessage = error.isEmpty() ? std::nullopt : std::optional(error) });
        // Checked without waiting, so the view must follow the setters before they return.
        QCOMPARE(int(s.screen->currentView()), view);
    }

    // Tab walks the dashboard in reading order: the bar's buttons, the top
    // sensors, the controls, then the grid (one stop, at its current card),
    // and Shift+Tab walks back.
    void tabWalksTheDashboardInReadingOrder()
    {
        Screen s;
        // Keyboard focus needs an active window; without this wait the focus checks below would
        // fail.
        QVERIFY(QTest::qWaitForWindowActive(&s.stack));
        QCOMPARE(int(s.screen->currentView()), int(DashboardScreen::View::dashboard));
        // The grid gets the focus some time after the window shows, so this waits for it.
        QTRY_VERIFY(s.screen->grid()->hasFocus());
        const QList<QWidget *> stops = tabStops(s.screen);
        // The grid must be a tab stop of its own in the chain.
        QVERIFY(stops.contains(s.screen->grid()));
        verifyTabRound(stops);
    }

    // The tabs and the top-sensors edit button answer the pointer and the
    // keyboard in the theme's colours: hover, press, the focus ring.
    void tabsAndTheEditButtonShowHoverPressAndFocus_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("dark");
        // Four controls times two themes gives eight rows, named like "tab-all, dark".
        for (const char *control : { "tab-favorites", "tab-devices-on", "tab-all", "topSensorsEditButton" }) {
            QTest::addRow("%s, light", control) << QString::fromLatin1(control) << false;
            QTest::addRow("%s, dark", control) << QString::fromLatin1(control) << true;
        }
    }
    void tabsAndTheEditButtonShowHoverPressAndFocus()
    {
        QFETCH(QString, control);
        QFETCH(bool, dark);
        // Applied before the Screen is built, so its widgets start out with this theme's colours.
        ui::ThemeController::instance().apply(dark ? ui::AppTheme::dark_() : ui::AppTheme::light());
        Screen s;
        QVERIFY(QTest::qWaitForWindowActive(&s.stack));
        auto *widget = s.screen->findChild<QWidget *>(control);
        QVERIFY(widget);
        QTRY_VERIFY(widget->isVisible());
        // A click chooses a tab and the view follows: the looks of one state at a time.
        s.screen->setTab(u"all"_s);
        const ControlLooks looks = looksOf(widget);
        QVERIFY2(looks.hovered != looks.rest, "the pointer on it shows");
        QVERIFY2(looks.pressed != looks.hovered, "a press on it shows");
        // Read after the theme was applied, so dark rows expect the dark theme's primary colour.
        const QColor ring = ui::theme().primary;
        QVERIFY2(holdsColour(looks.focused, ring) && !holdsColour(looks.rest, ring), "the focus shows as a ring");
        // Puts the light theme back for later tests when every check has passed.
        ui::ThemeController::instance().apply(ui::AppTheme::light());
    }

    // The set-up heading follows the error message, and the failure view falls back to a fixed
    // text when no message is given.
    void setupAndFailureTexts()
    {
        Screen s(false);
        // Settings without a server select the set-up view with its default heading.
        s.state->setSettingsForTesting(makeSettings());
        // Looked up once and read again after the next setter, so the same label must be updated
        // in place.
        auto *heading = s.screen->findChild<QLabel *>(u"setupHeading"_s);
        QCOMPARE(heading->text(), u"Connection Required"_s);
        s.state->setFlagsForTesting({ .errorMessage = u"No systems found"_s });
        QCOMPARE(heading->text(), u"No systems found"_s);
        // Now a server is configured, so the failed flag, given without a message, selects the
        // failure view and its fallback text.
        s.state->setSettingsForTesting(makeSettings({}, {}, HomeAssistantConfig { u"http://127.0.0.1:9"_s, u"t"_s }));
        s.state->setFlagsForTesting({ .connectionFailed = true });
        QCOMPARE(int(s.screen->currentView()), int(DashboardScreen::View::connectionFailed));
        QCOMPARE(s.screen->findChild<QLabel *>(u"failureText"_s)->text(), u"Unknown connection error"_s);
    }

    // Filled, outlined and text buttons as the set-up and connection-failure views have them.
    void buttonStyles_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("text");
        QTest::newRow("go to portal") << u"goToPortal"_s << u"filled"_s << u"Go to Portal"_s;
        QTest::newRow("set-up try again") << u"setupTryAgain"_s << u"text"_s << u"Try Again"_s;
        QTest::newRow("set-up log out") << u"setupLogOut"_s << u"text"_s << u"Log Out"_s;
        QTest::newRow("failure try again") << u"failureTryAgain"_s << u"filled"_s << u"Try Again"_s;
        QTest::newRow("check settings") << u"failureCheckSettings"_s << u"outlined"_s << u"Check Settings"_s;
        QTest::newRow("failure log out") << u"failureLogOut"_s << u"outlined"_s << u"Log Out"_s;
    }
    void buttonStyles()
    {
        QFETCH(QString, button);
        QFETCH(QString, style);
        QFETCH(QString, text);
        // Without settings the screen is still waiting; findChild finds the buttons of every view
        // whether or not that view is current.
        Screen s(false);
        auto *found = s.screen->findChild<QPushButton *>(button);
        QVERIFY(found);
        QCOMPARE(found->text(), text);
        // The casts are tried in this order and the first match names the style; a button of none
        // of these classes gives "other" and fails the comparison.
        const QString actual = qobject_cast<ui::OutlinedButton *>(found) ? u"outlined"_s
            : qobject_cast<ui::FilledButton *>(found)                    ? u"filled"_s
            : qobject_cast<ui::TextButton *>(found)                      ? u"text"_s
                                                                         : u"other"_s;
        QCOMPARE(actual, style);
        // The set-up view's buttons and the failure view's other two carry an icon; Try Again of the set-up none.
        QCOMPARE(found->icon().isNull(), button == u"setupTryAgain"_s);
    }

    // Expected rows are in the grid's order, and an empty expected text means the list is not
    // empty. The type switch removes every favourite, so the favourites message shows. The Garden
    // area on the devices-on tab leaves nothing, which gives the generic message.
    void filtersAndTabs_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("empty");
        QTest::newRow("favourites by name")
            << u"favorites"_s << u""_s << u""_s
            << QStringList { u"fan.ceiling"_s, u"cover.garage"_s, u"light.kitchen"_s } << u""_s;
        QTest::newRow("favourites removed by the type")
            << u"favorites"_s << u""_s << u"switch"_s << QStringList {}
            << u"No favorites selected, star some items in one or all tabs first"_s;
        QTest::newRow("on") << u"devices-on"_s << u""_s << u""_s
                            << QStringList { u"binary_sensor.front_door"_s, u"light.kitchen"_s, u"media_player.tv"_s }
                            << u""_s;
        QTest::newRow("on, empty") << u"devices-on"_s << u"Garden"_s << u""_s << QStringList {}
                                   << u"No entities found"_s;
        QTest::newRow("all in an area") << u"all"_s << u"Kitchen"_s << u""_s << QStringList { u"light.kitchen"_s }
                                        << u""_s;
    }
    void filtersAndTabs()
    {
        QFETCH(QString, tab);
        QFETCH(QString, area);
        QFETCH(QString, type);
        QFETCH(QStringList, rows);
        QFETCH(QString, empty);
        Screen s;
        // The tab is set first, then area and type; empty columns skip their setter so that filter
        // keeps its default.
        s.screen->setTab(tab);
        if (!area.isEmpty())
            s.screen->setArea(area);
        if (!type.isEmpty())
            s.screen->setType(type);
        QCOMPARE(s.rows(), rows);
        // The empty text is waited for because it may be updated after the model's rows.
        QTRY_COMPARE(s.screen->emptyText(), empty);
    }

    void menusListAreasAndTypes()
    {
        Screen s;
        QComboBox *areas = s.screen->areaMenu();
        QCOMPARE(areas->itemText(0), u"All Areas"_s);
        // The first entry plus the home's three areas.
        QCOMPARE(areas->count(), 4); // Garage, Garden, Kitchen
        QCOMPARE(areas->itemText(1), u"Garage"_s);
        QComboBox *types = s.screen->typeMenu();
        QCOMPARE(types->itemText(0), u"All Types"_s);
        // Types show in capitals and keep the domain as item data, which setType and currentData
        // use.
        QCOMPARE(types->itemText(1), u"ALARM_CONTROL_PANEL"_s);
        QCOMPARE(types->itemData(1).toString(), u"alarm_control_panel"_s);
        QCOMPARE(s.screen->sortMenu()->currentText(), u"Sort by Name"_s);
        // A chosen type that leaves the data stays chosen and matches nothing.
        s.screen->setTab(u"all"_s);
        s.screen->setType(u"climate"_s);
        // Dropping item 8 leaves no climate entity in the list, so the all tab filtered by climate
        // must end up with no rows while the menu keeps climate chosen.
        QList<EntityPtr> without = home();
        without.removeAt(8);
        s.state->setEntitiesForTesting(without);
        QTRY_COMPARE(s.rows(), QStringList {});
        QCOMPARE(types->currentData().toString(), u"climate"_s);
    }

    // A chosen entry is shown whole, however long, also when the entries
    // arrive after the screen was first shown.
    void menusShowTheirLongestEntryWhole_data()
    {
        // typeMenu picks which menu is checked; value is what is set and shown is the text the
        // menu must display.
        QTest::addColumn<bool>("typeMenu");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("type") << true << u"alarm_control_panel"_s << u"ALARM_CONTROL_PANEL"_s;
        QTest::newRow("area") << false << u"Garage"_s << u"Garage"_s;
    }
    void menusShowTheirLongestEntryWhole()
    {
        QFETCH(bool, typeMenu);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        // The home is filled only after the window is exposed, so the menu entries arrive after
        // the first layout, the case the test is about.
        Screen s(false);
        s.state->setSettingsForTesting(makeSettings({}, {}, HomeAssistantConfig { u"http://127.0.0.1:9"_s, u"t"_s }));
        QVERIFY(QTest::qWaitForWindowExposed(&s.stack));
        fillSampleDashboardHome(*s.state);
        QComboBox *menu = typeMenu ? s.screen->typeMenu() : s.screen->areaMenu();
        if (typeMenu)
            s.screen->setType(value);
        else
            s.screen->setArea(value);
        QCOMPARE(menu->currentText(), shown);
        // The label's room inside the box, as the style draws it.
        const auto labelWidth = [menu] {
            QStyleOptionComboBox option;
            option.initFrom(menu);
            option.rect = menu->rect();
            option.currentText = menu->currentText();
            option.editable = menu->isEditable();
            option.subControls = QStyle::SC_All;
            return menu->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, menu)
                .width();
        };
        // The width the chosen text takes in the menu's own font.
        const int needed = menu->fontMetrics().horizontalAdvance(shown);
        // Retried because the combo box may widen only after pending events; the message shows
        // both widths when it fails.
        QTRY_VERIFY2(labelWidth() >= needed, qPrintable(u"%1 < %2"_s.arg(labelWidth()).arg(needed)));
    }

    // The set-up view has its title in a bar, as a page has.
    void setupViewHasATitleBar()
    {
        Screen s(false);
        s.state->setSettingsForTesting(makeSettings());
        QCOMPARE(s.screen->currentView(), DashboardScreen::View::setup);
        auto *bar = s.screen->findChild<ui::TopBar *>(u"setupBar"_s);
        QVERIFY(bar);
        QCOMPARE(bar->title(), u"Account Setup"_s);
        // The set-up view is the stack's root, so its bar has no back button to show.
        QVERIFY(!bar->backButton()->isVisibleTo(bar));
        QVERIFY(bar->isVisibleTo(s.screen));
    }

    // A sort choice reorders the rows and is written to the preferences.
    void sortIsStored()
    {
        Screen s;
        s.screen->setTab(u"all"_s);
        s.screen->setSortBy(u"type"_s);
        // Sorting by type orders by domain and then by name, so the alarm panel comes first.
        QCOMPARE(s.rows().first(), u"alarm_control_panel.quillane"_s); // by domain, then by name
        UserPreferencesService reader(&s.state.preferences);
        QString stored;
        // The coroutine lambda is started right away and not awaited; it writes the stored value
        // once the read completes, which the QTRY below waits for.
        [](UserPreferencesService &r, QString &out) -> QCoro::Task<> { out = co_await r.getSortBy(); }(reader, stored);
        QTRY_COMPARE(stored, u"type"_s);
    }

    void topSensorsBar()
    {
        Screen s;
        const QList<SensorPill *> pills = s.screen->pills();
        // Pills are ordered like the configured top-sensor list.
        QCOMPARE(pills.size(), 5); // the missing id gives none
        QCOMPARE(pills[0]->look().label, u"Alarm"_s);
        QCOMPARE(pills[1]->look().value, u"84°F"_s);
        QVERIFY(pills[1]->look().isHighlighted);
        QVERIFY(!pills[2]->look().isHighlighted);
        // A state change updates its pill in place.
        s.state->applyStateUpdate(makeEntity(u"sensor.bath_humidity"_s, u"71"_s, u"Bath Humidity"_s));
        // The same pill object stays at that index, so it was updated in place and not rebuilt.
        QCOMPARE(s.screen->pills()[2], pills[2]);
        QVERIFY(pills[2]->look().isHighlighted);
        QCOMPARE(pills[2]->iconColor().name(), u"#2196f3"_s);
        // Hiding the bar; the choice is stored.
        QVERIFY(s.screen->showsTopSensors());
        s.screen->toggleTopSensors();
        QVERIFY(!s.screen->findChild<QWidget *>(u"topSensorsBar"_s)->isVisible());
        // Starts true, so the check only passes once the read has delivered false.
        bool stored = true;
        UserPreferencesService reader(&s.state.preferences);
        [](UserPreferencesService &r, bool &out) -> QCoro::Task<> { out = co_await r.getShowTopSensors(); }(
                                                     reader, stored);
        QTRY_VERIFY(!stored);
    }

    void emptyTopSensorListShowsOnlyTheEditButton()
    {
        Screen s;
        // Fresh settings with a server and no top sensors replace the sample ones.
        s.state->setSettingsForTesting(makeSettings({}, {}, HomeAssistantConfig { u"http://127.0.0.1:9"_s, u"t"_s }));
        QCOMPARE(s.screen->pills().size(), 0);
        QVERIFY(s.screen->findChild<TopSensorsEditButton *>()->isVisibleTo(s.screen));
    }

    // Each row ends the editor in a different way. Save keeps the ticked rows in their new order:
    // front_door unticked, the first two rows swapped, and missing.sensor, which is not among the
    // candidates, not kept. Cancel and a click outside keep the configured list, and the logout
    // row leaves no settings at all.
    void editorSaveAndCancel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("stored");
        const QStringList unchanged { u"alarm_control_panel.quillane"_s, u"sensor.living_temperature"_s,
            u"sensor.bath_humidity"_s, u"binary_sensor.front_door"_s, u"light.kitchen"_s, u"missing.sensor"_s };
        QTest::newRow("save") << u"save"_s
                              << QStringList { u"sensor.living_temperature"_s, u"alarm_control_panel.quillane"_s,
                                     u"sensor.bath_humidity"_s, u"light.kitchen"_s };
        QTest::newRow("cancel") << u"cancel"_s << unchanged;
        QTest::newRow("click outside") << u"outside"_s << unchanged;
        QTest::newRow("save after logout") << u"logout"_s << QStringList {};
    }
    void editorSaveAndCancel()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, stored);
        Screen s;
        TopSensorsEditor *editor = s.screen->showTopSensorsEditor();
        QVERIFY(editor);
        TopSensorsEditorModel *model = editor->model();
        // Rows: the configured candidates first, then the others by name.
        QCOMPARE(model->order().mid(0, 5),
            (QStringList { u"alarm_control_panel.quillane"_s, u"sensor.living_temperature"_s, u"sensor.bath_humidity"_s,
                u"binary_sensor.front_door"_s, u"light.kitchen"_s }));
        QVERIFY(!model->order().contains(u"switch.pump"_s));
        // The same two edits are made in every row, so only the way the editor closes differs.
        model->setTicked(u"binary_sensor.front_door"_s, false);
        model->moveRow(1, 0);
        // Every path, including a save after the settings are gone, must close the editor exactly
        // once.
        QSignalSpy closed(editor, &ModalOverlay::closed);
        if (how == u"save"_s) {
            QTest::mouseClick(editor->findChild<QPushButton *>(u"topSensorsSave"_s), Qt::LeftButton);
        } else if (how == u"cancel"_s) {
            QTest::mouseClick(editor->findChild<QPushButton *>(u"topSensorsCancel"_s), Qt::LeftButton);
        } else if (how == u"outside"_s) {
            // A click at the overlay's own corner, away from the editor's panel, counts as
            // outside.
            QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(3, 3));
        } else {
            // The settings are cleared before saving, so save has no settings to update.
            s.state->setSettingsForTesting(std::nullopt);
            editor->save();
        }
        QCOMPARE(closed.count(), 1);
        if (how == u"logout"_s) {
            QVERIFY(!s.state->settings());
            return;
        }
        // Saving is asynchronous, so the stored list is waited for.
        QTRY_COMPARE(s.state->settings()->dashboardConfig().topSensorEntityIds(), stored);
    }

    // A favourite toggled just before the editor's Save is still being stored
    // (the keyring answers later); the editor's change is made on top of it.
    void aFavouriteToggledJustBeforeSavingTheTopSensorsStays()
    {
        // Built by hand rather than with Screen, because this state takes its own constructor
        // arguments.
        UiState state(false, nullptr, true);
        fillSampleDashboardHome(*state);
        UserPreferencesService preferences(&state.preferences);
        ui::PageStack stack;
        auto *screen = new DashboardScreen(*state, nullptr, &preferences);
        stack.setRoot(screen);
        stack.resize(1280, 720);
        stack.show();
        TopSensorsEditor *editor = screen->showTopSensorsEditor();
        QVERIFY(editor);
        editor->model()->setTicked(u"binary_sensor.front_door"_s, false);

        // The favourite toggle comes between the editor's change and its Save; switch.pump must
        // end up appended to the favourites.
        state->toggleFavorite(u"switch.pump"_s);
        QTest::mouseClick(editor->findChild<QPushButton *>(u"topSensorsSave"_s), Qt::LeftButton);

        const QStringList favourites { u"light.kitchen"_s, u"cover.garage"_s, u"fan.ceiling"_s, u"switch.pump"_s };
        const QStringList topSensors { u"alarm_control_panel.quillane"_s, u"sensor.living_temperature"_s,
            u"sensor.bath_humidity"_s, u"light.kitchen"_s };
        QTRY_COMPARE(state->settings()->dashboardConfig().topSensorEntityIds(), topSensors);
        QCOMPARE(state->settings()->dashboardConfig().favoriteEntityIds(), favourites);
        // A separate SettingsService over the same preferences and keyring reads back what was
        // actually written, so both changes must have reached storage and not only memory.
        SettingsService stored(state.preferences, *state.keyring);
        const AppSettings onDisk = QCoro::waitFor(stored.loadSettings());
        QCOMPARE(onDisk.dashboardConfig().favoriteEntityIds(), favourites);
        QCOMPARE(onDisk.dashboardConfig().topSensorEntityIds(), topSensors);
    }

    // Swapping in a single switch leaves no candidate for top sensors, so the editor is not opened
    // and no overlay is left behind.
    void editorDoesNothingWithoutCandidates()
    {
        Screen s;
        s.state->setEntitiesForTesting({ makeEntity(u"switch.a"_s, u"on"_s) });
        QVERIFY(!s.screen->showTopSensorsEditor());
        QVERIFY(!ModalOverlay::current(s.screen));
    }

    // No badge with no notifications; with seven the badge reads their count.
    void badge()
    {
        Screen s;
        QCOMPARE(s.screen->notificationBadge(), QString());
        QList<AppNotification> seven;
        for (int i = 0; i < 7; ++i)
            seven.append(notification(i));
        s.state->setNotificationsForTesting(seven);
        QCOMPARE(s.screen->notificationBadge(), u"7"_s);
    }

    // The pushed page is told apart by its class name, which includes its namespace.
    void barButtonsPushTheirScreens_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("screen"); // class name of the pushed page
        QTest::addColumn<QString>("title");
        QTest::newRow("bell") << u"notificationsBell"_s << u"quillane::ui::NotificationsScreen"_s
                              << u"Alerts & Notifications"_s;
        QTest::newRow("profile") << u"profileButton"_s << u"quillane::ui::ProfileScreen"_s << u"Profile"_s;
    }
    void barButtonsPushTheirScreens()
    {
        QFETCH(QString, button);
        QFETCH(QString, screen);
        QFETCH(QString, title);
        Screen s;
        // The click must push exactly one page above the dashboard, and its bar's back button must
        // pop it again.
        QTest::mouseClick(s.screen->findChild<QAbstractButton *>(button), Qt::LeftButton);
        QCOMPARE(s.stack.depth(), 2);
        QCOMPARE(QString::fromLatin1(s.stack.top()->metaObject()->className()), screen);
        auto *bar = s.stack.top()->findChild<ui::TopBar *>();
        QVERIFY(bar);
        QCOMPARE(bar->title(), title);
        QTest::mouseClick(bar->backButton(), Qt::LeftButton);
        QCOMPARE(s.stack.depth(), 1);
    }

    // Cards arrive only after the window is shown. The favourites tab starts empty, since none are
    // set yet; switching to all gives the grid the focus at its first card.
    void firstCardTakesTheFocusOnceCardsArrive()
    {
        Screen s(false);
        s.state->setSettingsForTesting(makeSettings({}, {}, HomeAssistantConfig { u"http://127.0.0.1:9"_s, u"t"_s }));
        QVERIFY(QTest::qWaitForWindowExposed(&s.stack));
        s.state->setEntitiesForTesting(home());
        // The expected text comes from the same dashboard helper instead of a literal.
        QTRY_COMPARE(s.screen->emptyText(), dashboard::emptyText(u"favorites"_s)); // no favourites yet
        s.screen->setTab(u"all"_s);
        QTRY_VERIFY(s.screen->grid()->hasFocus());
        QCOMPARE(s.screen->grid()->currentIndex().row(), 0);
    }

    // Needing a system selection shows the selection screen inside the dashboard, with no back
    // button since nothing lies below it.
    void systemSelectionIsShownInPlace()
    {
        Screen s(false);
        s.state->setSettingsForTesting(makeSettings());
        s.state->setFlagsForTesting({ .needsSystemSelection = true });
        QCOMPARE(s.screen->currentView(), DashboardScreen::View::systemSelection);
        auto *selection = s.screen->findChild<ui::SystemSelectionScreen *>();
        QVERIFY(selection);
        QVERIFY(selection->isVisibleTo(s.screen));
        QVERIFY(!selection->topBar()->backButton()->isVisibleTo(selection));
    }

    void cardOpensItsDialog()
    {
        Screen s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.stack));
        // Waits until the first card is current, so Return acts on row 0.
        QTRY_COMPARE(s.screen->grid()->currentIndex().row(), 0);
        QTest::keyClick(s.screen->grid(), Qt::Key_Return);
        EntityDialogFrame *frame = EntityDialogFrame::current(s.screen);
        QVERIFY(frame);
        // The dialog opened must belong to the entity of the current card.
        QCOMPARE(frame->entityId(), s.screen->model()->entityAt(0)->entityId());
    }
};

// Generates main for this test class; the moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(TestDashboardScreen)
#include "test_dashboard_screen.moc"
