#pragma once

#include "rules/dashboard_filter.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace quillane {

class AppState;
class EntityCardDelegate;
class EntityGridModel;
class EntityGridView;
class EntityPictureLoader;
class SensorPill;
class ThemeProvider;
class TopSensorsEditButton;
class TopSensorsEditor;
class UserPreferencesService;

namespace ui {
class CrossPlatformRefresh;
class IconButton;
} // namespace ui

// The main screen of a signed-in user. It follows the application state and
// shows one of five views: a spinner while the settings are not loaded, the
// system selection, the set-up view while no Home Assistant connection is
// configured, the connection-failure view, and the dashboard: a bar (logo, beta
// notice, theme menu, top-sensors toggle, notifications bell, profile) over a
// scrolling body with the top-sensors bar, the tab, area, type and sort
// controls and the grid of entity cards; dragging the body down reconnects.
//
// The views are built once and updated in place. The screen's choices (tab,
// area, type, sort order, top-sensors visibility) belong to the screen and
// outlive view switches; the sort order and the visibility are stored.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    enum class View { waiting, systemSelection, setup, connectionFailed, dashboard };

    // theme and preferences may be null: no theme menu, the shared preferences.
    DashboardScreen(AppState &state, ThemeProvider *theme, UserPreferencesService *preferences = nullptr,
        QWidget *parent = nullptr);
    ~DashboardScreen() override;

    // The view the state calls for now (the view-selection rule).
    static View viewFor(const AppState &state);
    View currentView() const { return _view; }

    const dashboard::Choices &choices() const { return _choices; }
    bool showsTopSensors() const { return _showTopSensors; }
    void setTab(const QString &tab);
    void setArea(const std::optional<QString> &area);
    void setType(const std::optional<QString> &type);
    // Sets, shows and then stores the sort key.
    void setSortBy(const QString &sortBy);
    void toggleTopSensors();
    // Opens the top-sensors editor (nothing without candidates); null when none opened.
    TopSensorsEditor *showTopSensorsEditor();

    // Parts, for tests and the benchmark.
    EntityGridModel *model() const { return _model; }
    EntityGridView *grid() const { return _grid; }
    EntityCardDelegate *delegate() const { return _delegate; }
    EntityPictureLoader *pictures() const { return _pictures; }
    ui::CrossPlatformRefresh *refresher() const { return _refresh; }
    QList<SensorPill *> pills() const { return _pills; }
    QComboBox *areaMenu() const { return _areaMenu; }
    QComboBox *typeMenu() const { return _typeMenu; }
    QComboBox *sortMenu() const { return _sortMenu; }
    QString emptyText() const;
    QString notificationBadge() const; // empty while hidden

protected:
    // Tab and Shift+Tab in the dashboard view follow dashboardTabStops: its
    // header lies inside the grid, so the order of creation is not the order
    // of reading.
    bool focusNextPrevChild(bool next) override;

private:
    QWidget *buildWaitingView();
    QWidget *buildSystemSelectionView();
    QWidget *buildSetupView();
    QWidget *buildFailureView();
    QWidget *buildDashboardView();
    QWidget *buildBar();
    QWidget *buildHeader();
    QWidget *buildControls();

    void chooseView();
    void updateSetupView();
    void updateFailureView();
    void updateBar();
    void updatePlaceholder();
    void updateAreas();
    void updateTypes();
    void updateSortMenu();
    void rebuildTopSensors();
    // The dashboard view's Tab stops as they read: the bar, the top sensors,
    // the controls, then the grid (one stop, its current card).
    QList<QWidget *> dashboardTabStops() const;
    void refreshTopSensors(const QStringList &ids);
    void applyChoices();
    void loadPreferences();
    void openCard(const QModelIndex &index);
    void pushPage(QWidget *page);
    void saveTopSensors(const QStringList &ids);

    AppState &_state;
    QPointer<ThemeProvider> _theme;
    UserPreferencesService &_preferences;
    dashboard::Choices _choices;
    bool _showTopSensors = true;
    View _view = View::waiting;

    QStackedWidget *_views;
    QWidget *_waiting;
    QWidget *_systemSelection;
    QWidget *_setup;
    QWidget *_failure;
    QWidget *_dashboard;

    // set-up view
    QWidget *_setupLoading;
    QWidget *_setupContent;
    QLabel *_setupHeading;
    // connection-failure view
    QLabel *_failureText;
    // bar
    ui::IconButton *_eye;
    ui::IconButton *_bell;
    QLabel *_badge;
    // body
    EntityPictureLoader *_pictures;
    EntityGridModel *_model;
    EntityGridView *_grid;
    EntityCardDelegate *_delegate;
    ui::CrossPlatformRefresh *_refresh;
    QWidget *_topSensors;
    QList<SensorPill *> _pills;
    QStringList _pillIds;
    TopSensorsEditButton *_editButton;
    QButtonGroup *_tabs;
    QComboBox *_areaMenu;
    QComboBox *_typeMenu;
    QSet<QString> _domains; // of the entities, as the type menu lists them
    QComboBox *_sortMenu;
    QWidget *_spinner;
    QLabel *_empty;
};

} // namespace quillane
