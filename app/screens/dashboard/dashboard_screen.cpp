/*
 * Builds the dashboard screen's views once and keeps them in step with the application state. The
 * constructor stacks the views and wires each AppState signal to the updates it needs. It then
 * runs every update once, so the screen is consistent before the stored preferences arrive
 * asynchronously. Tab and menu choices go into _choices, and applyChoices pushes them to the grid
 * model and flushes it. The top-sensors pills are reused by position, and Tab order in the
 * dashboard view follows dashboardTabStops instead of creation order.
 */
#include "screens/dashboard/dashboard_screen.h"

#include "screens/dashboard/dashboard_parts.h"

#include "plugin_api/build_settings.h"
#include "providers/app_state.h"
#include "providers/theme_provider.h"
#include "rules/entity_card_rules.h"
#include "rules/top_sensors.h"
#include "screens/account/profile_screen.h"
#include "screens/account/setup_screen.h"
#include "screens/account/system_selection_screen.h"
#include "screens/common/beta_banner.h"
#include "screens/common/screen_parts.h"
#include "screens/common/theme_toggle.h"
#include "screens/notifications/notifications_screen.h"
#include "services/url_launcher.h"
#include "services/user_preferences_service.h"
#include "ui/dialogs/dialog_calls.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/grid/dashboard_components.h"
#include "ui/grid/entity_card.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_grid_view.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/grid/top_sensors_editor.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cross_platform_refresh.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/outlined_button.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/progress_circle.h"
#include "ui/kit/top_bar.h"
#include "ui/kit/ui_tasks.h"
#include "utils/logging.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillane {

using namespace dashboard;
using namespace dashboard_parts;

namespace {

// Logs, once, the first frame of the grid that shows entities: the moment a
// start-up with a connected home is over for the person at the screen.
class FirstCardsFrame : public QObject {
public:
    // Parented to the viewport, this object is deleted with it, and its filter watches the
    // viewport's paints until one happens with rows present.
    FirstCardsFrame(QWidget *viewport, const QAbstractItemModel *model)
        : QObject(viewport)
        , _model(model)
    {
        viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A paint while the grid has no rows (spinner or empty text) does not count. The first
        // paint with at least one row logs and then removes the filter, so later paints cost
        // nothing.
        if (event->type() == QEvent::Paint && _model->rowCount() > 0) {
            logging::info(lcUi, QStringLiteral("[Dashboard] first frame of %1 cards").arg(_model->rowCount()));
            watched->removeEventFilter(this);
        }
        // Returning false lets every paint go ahead; the filter only observes.
        return false;
    }

private:
    const QAbstractItemModel *_model;
};

// The tabs as one segmented control: outlined segments side by side, rounded
// at both ends, the chosen one tinted in the primary colour; the theme's
// washes show the pointer on a segment and a press on it.
void styleTabs(QWidget *tabs)
{
    // Colours are read from the current theme at call time, which is why each
    // ThemeController::changed signal calls this again.
    const ui::AppTheme &theme = ui::ThemeController::instance().current();
    QColor outline = theme.onSurface;
    outline.setAlphaF(0.35);
    QColor chosen = theme.primary;
    chosen.setAlphaF(0.28);
    QColor chosenHovered = theme.primary;
    chosenHovered.setAlphaF(0.4);
    const auto rgba = [](const QColor &c) {
        // Style sheets take the alpha as a fraction, so alphaF goes in as it is, for example 0.35
        // for the outline.
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    // The arguments map to %1 outline, %2 text, %3 chosen, %4 hover wash, %5 press wash and %6
    // chosen-and-hovered. Every segment but tab-favorites has no left border, so neighbours share
    // one line, and a checked segment keeps the chosen tint while pressed.
    tabs->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid %1; border-left-width: 0; padding: 0 14px; "
                       "background: transparent; color: %2; }"
                       "QToolButton#tab-favorites { border-left-width: 1px; border-top-left-radius: 18px; "
                       "border-bottom-left-radius: 18px; }"
                       "QToolButton#tab-all { border-top-right-radius: 18px; "
                       "border-bottom-right-radius: 18px; }"
                       "QToolButton:hover { background: %4; }"
                       "QToolButton:checked { background: %3; }"
                       "QToolButton:checked:hover { background: %6; }"
                       "QToolButton:pressed { background: %5; }"
                       "QToolButton:checked:pressed { background: %3; }")
            .arg(rgba(outline), theme.onSurface.name(), rgba(chosen), rgba(theme.hoverWash), rgba(theme.pressWash),
                rgba(chosenHovered)));
}

// A segment of the tabs: the keyboard focus rings it.
class TabSegment final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QToolButton::paintEvent(event);
        // The ring is painted over the normal button drawing, and only while this segment has
        // focus.
        if (!hasFocus())
            return;
        QPainter painter(this);
        // The 2-pixel inset keeps the ring inside the widget, and a radius of half the height
        // gives the ends a full round.
        const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
        ui::paintFocusRing(painter, area, area.height() / 2);
    }
};

QString choiceLabel(const QString &tab)
{
    if (tab == favoritesTab)
        return QStringLiteral("Favorites");
    if (tab == devicesOnTab)
        return QStringLiteral("On");
    // Any other value, allTab included, reads All.
    return QStringLiteral("All");
}

// A combo box entry's value: the text, or none for the first ("All ...") entry.
std::optional<QString> comboValue(const QComboBox *box, int index)
{
    // fillMenu adds the first entry without data, so its QVariant is invalid and maps to nullopt,
    // meaning no filter.
    const QVariant data = box->itemData(index);
    return data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt;
}

} // namespace

DashboardScreen::DashboardScreen(
    AppState &state, ThemeProvider *theme, UserPreferencesService *preferences, QWidget *parent)
    : QWidget(parent)
    , _state(state)
    , _theme(theme)
    , _preferences(preferences ? *preferences : UserPreferencesService::instance())
    , _views(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("dashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_views);
    // The loader is created before the views because buildDashboardView hands it to the card
    // delegate.
    _pictures = new EntityPictureLoader(EntityPictureLoader::defaultCacheDirectory(), this);
    _pictures->setLargestCard(EntityGridView::largestCellSize());

    // The views are built before any signal is connected, since the handlers and the initial
    // updates below use the widgets the builders store in members.
    _waiting = buildWaitingView();
    _systemSelection = buildSystemSelectionView();
    _setup = buildSetupView();
    _failure = buildFailureView();
    _dashboard = buildDashboardView();
    // Added in the same order as the View enum: waiting, systemSelection, setup, connectionFailed,
    // dashboard.
    for (QWidget *view : { _waiting, _systemSelection, _setup, _failure, _dashboard })
        _views->addWidget(view);

    connect(&state, &AppState::connectionChanged, this, [this] {
        chooseView();
        updatePlaceholder();
    });
    connect(&state, &AppState::settingsChanged, this, [this] {
        chooseView();
        rebuildTopSensors();
    });
    connect(&state, &AppState::notificationsChanged, this, &DashboardScreen::updateBar);
    connect(&state, &AppState::areaMapChanged, this, &DashboardScreen::updateAreas);
    connect(&state, &AppState::entityListReset, this, [this] {
        updateTypes();
        rebuildTopSensors();
        updatePlaceholder();
    });
    connect(&state, &AppState::entitiesAdded, this, [this](const QStringList &ids) {
        // Appended entities can only bring new domains: the whole list is read again only then.
        for (const QString &id : ids) {
            // Only a domain missing from _domains triggers a full re-read of the types, so each id
            // in a known domain costs one set lookup.
            if (!_domains.contains(domainOf(id))) {
                updateTypes();
                break;
            }
        }
        // The added ids may include a configured top sensor that was missing until now.
        refreshTopSensors(ids);
    });
    connect(&state, &AppState::entitiesChanged, this, &DashboardScreen::refreshTopSensors);
    // The cards and the top sensors show the home's unit, which the server tells after the states may have come.
    connect(&state, &AppState::temperatureUnitChanged, this, [this] {
        rebuildTopSensors();
        // The delegate paints the cards, so a viewport repaint shows them in the new unit without
        // touching the model.
        _grid->viewport()->update();
    });

    // Each update runs once here, so the widgets match the state as it already is before any
    // signal arrives. loadPreferences runs last, because its values arrive later and replace the
    // defaults.
    updateAreas();
    updateTypes();
    updateSortMenu();
    rebuildTopSensors();
    updateBar();
    chooseView();
    updatePlaceholder();
    loadPreferences();
}

DashboardScreen::~DashboardScreen() = default;

QWidget *DashboardScreen::buildDashboardView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("dashboardView"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildBar());

    _model = new EntityGridModel(_state, this);
    // The model starts with the screen's default choices; after that, applyChoices keeps it in
    // step.
    _model->setChoices(_choices);
    _grid = new EntityGridView;
    _delegate = new EntityCardDelegate(_state, _pictures, _grid);
    _grid->setItemDelegate(_delegate);
    _grid->setModel(_model);
    // The header, holding the top sensors and the controls, sits inside the grid and scrolls with
    // the cards.
    _grid->setHeader(buildHeader());
    new FirstCardsFrame(_grid->viewport(), _model);
    // A picture that arrives repaints only the visible cards that show it.
    connect(_pictures, &EntityPictureLoader::finished, this, [this](const QUrl &url) {
        const AppSettings *settings = _state.settings() ? &*_state.settings() : nullptr;
        // Only visible rows are checked. Each row's picture request is rebuilt and its URL
        // compared, so a finished download repaints just the cells that show that picture.
        for (int row : _grid->visibleRows()) {
            const EntityPtr entity = _model->entityAt(row);
            const std::optional<QNetworkRequest> request
                = entity ? card::pictureRequest(*entity, settings) : std::nullopt;
            if (request && request->url() == url)
                _grid->viewport()->update(_grid->visualRect(_model->index(row, 0)));
        }
    });
    // A theme change repaints every card; qOverload picks the no-argument update slot.
    connect(&ui::ThemeController::instance(), &ui::ThemeController::changed, _grid->viewport(),
        qOverload<>(&QWidget::update));
    connect(_delegate, &EntityCardDelegate::serviceRequested, this,
        [this](const QString &domain, const QString &service, const QString &entityId) {
            // A failed call shows on the message bar, as the dialogs' calls do.
            dialog_calls::send(&_state, domain, service, dialog_calls::entityData(entityId), this);
        });
    connect(_delegate, &EntityCardDelegate::favoriteRequested, this,
        [this](const QString &entityId) { _state.toggleFavorite(entityId); });
    connect(_grid, &EntityGridView::cardActivated, this, &DashboardScreen::openCard);
    // When the model finishes deferred work, the placeholder is decided again (see the early
    // return in updatePlaceholder).
    connect(_model, &EntityGridModel::flushed, this, &DashboardScreen::updatePlaceholder);

    _spinner = centred(new ui::ProgressCircle(40, 4), 40);
    _spinner->setObjectName(QStringLiteral("gridSpinner"));
    _empty = textLabel(QString(), ui::TextStyle::bodyLarge);
    _empty->setObjectName(QStringLiteral("emptyText"));
    // Owned by the grid from the start, shown only while it places them.
    for (QWidget *placeholder : { _spinner, static_cast<QWidget *>(_empty) }) {
        // As children of the viewport, the placeholders are deleted with the grid. The grid
        // positions whichever one setPlaceholder names.
        placeholder->setParent(_grid->viewport());
        placeholder->hide();
    }

    _refresh = new ui::CrossPlatformRefresh(
        _grid,
        [state = QPointer<AppState>(&_state)]() -> QCoro::Task<> {
            // The guarded pointer makes the refresh do nothing if the state is gone by the time it
            // runs.
            if (state)
                co_await state->connectToHomeAssistant();
        },
        _grid);
    column->addWidget(_refresh, 1);
    return view;
}

QWidget *DashboardScreen::buildBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("dashboardBar"));
    bar->setFixedHeight(64);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    QLabel *logo = ui::makeLogo(nullptr, 48);
    logo->setObjectName(QStringLiteral("dashboardLogo"));
    row->addWidget(logo);
    row->addStretch();
    row->addWidget(new ui::BetaBanner);
    if (_theme) {
        row->addWidget(
            new ui::ThemeToggle(*_theme, [state = QPointer<AppState>(&_state)]() -> std::optional<AppSettings> {
                return state ? state->settings() : std::nullopt;
            }));
    }
    _eye = new ui::IconButton(QStringLiteral("visibility"));
    _eye->setObjectName(QStringLiteral("topSensorsToggle"));
    connect(_eye, &QAbstractButton::clicked, this, &DashboardScreen::toggleTopSensors);
    row->addWidget(_eye);

    _bell = new ui::IconButton(QStringLiteral("notifications"));
    _bell->setObjectName(QStringLiteral("notificationsBell"));
    _bell->setToolTip(QStringLiteral("Notifications"));
    connect(_bell, &QAbstractButton::clicked, this, [this] { pushPage(new ui::NotificationsScreen(_state)); });
    // The badge is a child of the bell, laid over its top-right corner, and mouse events pass
    // through it to the bell.
    _badge = new QLabel(_bell);
    _badge->setObjectName(QStringLiteral("notificationsBadge"));
    _badge->setAlignment(Qt::AlignCenter);
    _badge->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px; font-size: 10px; "
                                         "font-weight: bold; padding: 0 4px;")
                              .arg(ui::theme().danger.name()));
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(_bell);

    auto *profile = new ui::IconButton(QStringLiteral("person"));
    profile->setObjectName(QStringLiteral("profileButton"));
    profile->setToolTip(QStringLiteral("Profile"));
    connect(profile, &QAbstractButton::clicked, this, [this] { pushPage(new ui::ProfileScreen(_state)); });
    row->addWidget(profile);
    return bar;
}

void DashboardScreen::updateBar()
{
    // The eye and the badge are both set on every call, so one method serves notification changes
    // and top-sensor toggles alike.
    _eye->setIconName(_showTopSensors ? QStringLiteral("visibility") : QStringLiteral("visibility_off"));
    _eye->setToolTip(_showTopSensors ? QStringLiteral("Hide top sensors") : QStringLiteral("Show top sensors"));
    const qsizetype count = _state.notifications().size();
    _badge->setVisible(count > 0);
    _badge->setText(QString::number(count));
    // adjustSize fits the text, and the 16-pixel minimum keeps a one-digit badge round. The move
    // puts its right edge 2 px inside the bell's hinted width: a 40-wide bell with a 16-wide badge
    // gives x = 22.
    _badge->adjustSize();
    _badge->setMinimumWidth(16);
    _badge->setFixedHeight(16);
    _badge->move(_bell->sizeHint().width() - _badge->width() - 2, 2);
}

QString DashboardScreen::notificationBadge() const
{
    // isVisibleTo(_bell) checks only the badge's own flag, so the answer does not depend on
    // whether the bell is on screen.
    return _badge->isVisibleTo(_bell) ? _badge->text() : QString();
}

QWidget *DashboardScreen::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("dashboardHeader"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(12);
    _topSensors = new QWidget;
    _topSensors->setObjectName(QStringLiteral("topSensorsBar"));
    // _topSensors owns the flow layout. The edit button is its last item, and rebuildTopSensors
    // keeps it there when inserting pills.
    new FlowLayout(_topSensors, 8, 8);
    _editButton = new TopSensorsEditButton;
    connect(_editButton, &TopSensorsEditButton::clicked, this, [this] { showTopSensorsEditor(); });
    _topSensors->layout()->addWidget(_editButton);
    column->addWidget(_topSensors);
    column->addWidget(buildControls());
    return header;
}

QWidget *DashboardScreen::buildControls()
{
    auto *controls = new QWidget;
    controls->setObjectName(QStringLiteral("dashboardControls"));
    auto *flow = new FlowLayout(controls, 12, 8);

    auto *tabs = new QWidget;
    auto *tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    _tabs = new QButtonGroup(this);
    _tabs->setExclusive(true);
    // Each button is named tab-<value>, and the style sheet rounds the end segments by these
    // names; allTab gets no icon.
    const struct {
        QLatin1StringView value;
        const char *icon;
    } tabList[] = { { favoritesTab, "star" }, { devicesOnTab, "power" }, { allTab, nullptr } };
    for (const auto &tab : tabList) {
        auto *button = new TabSegment;
        button->setObjectName(QStringLiteral("tab-") + QString(tab.value));
        button->setText(choiceLabel(QString(tab.value)));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        if (tab.icon)
            button->setIcon(ui::MaterialIcons::icon(QString::fromLatin1(tab.icon), ui::theme().accent, 18));
        button->setMinimumHeight(36);
        // The first checked state comes from _choices; later, setTab keeps the buttons in step.
        button->setChecked(_choices.tab == tab.value);
        // Each button stores its value as a property, so the click handler and setTab can match it
        // without a lookup table.
        button->setProperty("tabValue", QString(tab.value));
        _tabs->addButton(button);
        tabRow->addWidget(button);
    }
    connect(_tabs, &QButtonGroup::buttonClicked, this,
        [this](QAbstractButton *button) { setTab(button->property("tabValue").toString()); });
    styleTabs(tabs);
    // The connection's context is tabs, so it ends when the tabs widget is destroyed.
    connect(&ui::ThemeController::instance(), &ui::ThemeController::changed, tabs, [tabs] { styleTabs(tabs); });
    flow->addWidget(tabs);

    _areaMenu = new MenuBox;
    _areaMenu->setObjectName(QStringLiteral("areaMenu"));
    _areaMenu->setMinimumWidth(140);
    // Wide enough for its names, up to a limit beyond which a long name is elided.
    _areaMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    _areaMenu->setMaximumWidth(320);
    // activated fires only for a user's choice, not for the index changes fillMenu makes.
    connect(_areaMenu, &QComboBox::activated, this, [this](int index) { setArea(comboValue(_areaMenu, index)); });
    flow->addWidget(_areaMenu);

    _typeMenu = new MenuBox;
    _typeMenu->setObjectName(QStringLiteral("typeMenu"));
    _typeMenu->setMinimumWidth(140);
    // As wide as its longest entry (ALARM_CONTROL_PANEL), so no domain is cut.
    _typeMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(_typeMenu, &QComboBox::activated, this, [this](int index) { setType(comboValue(_typeMenu, index)); });
    flow->addWidget(_typeMenu);

    _sortMenu = new MenuBox;
    _sortMenu->setObjectName(QStringLiteral("sortMenu"));
    _sortMenu->setMinimumWidth(150);
    // While no entry is current, this placeholder shows; updateSortMenu leaves it showing for an
    // unknown key.
    _sortMenu->setPlaceholderText(QStringLiteral("Sort"));
    _sortMenu->addItem(ui::MaterialIcons::icon(QStringLiteral("sort_by_alpha"), ui::theme().mutedStrong, 18),
        QStringLiteral("Sort by Name"), QStringLiteral("name"));
    _sortMenu->addItem(ui::MaterialIcons::icon(QStringLiteral("category"), ui::theme().mutedStrong, 18),
        QStringLiteral("Sort by Type"), QStringLiteral("type"));
    connect(_sortMenu, &QComboBox::activated, this,
        [this](int index) { setSortBy(_sortMenu->itemData(index).toString()); });
    flow->addWidget(_sortMenu);
    return controls;
}

// Fills a filter menu: "All ..." (no value), then the values; a chosen value
// that is no longer in the data stays listed, so the menu shows what filters.
static void fillMenu(QComboBox *menu, const QString &allText, const QStringList &values,
    const std::optional<QString> &chosen, bool upperCase)
{
    // Blocking signals stops the clear and refill from reporting index changes.
    const QSignalBlocker blocker(menu);
    menu->clear();
    menu->addItem(allText);
    for (const QString &value : values)
        menu->addItem(upperCase ? value.toUpper() : value, value);
    // For example, values [kitchen, hall] with garage chosen gives All, kitchen, hall, garage,
    // with garage selected.
    if (chosen && !values.contains(*chosen))
        menu->addItem(upperCase ? chosen->toUpper() : *chosen, *chosen);
    // findData matches the stored value, not the upper-cased text.
    menu->setCurrentIndex(chosen ? menu->findData(*chosen) : 0);
}

void DashboardScreen::updateAreas()
{
    fillMenu(_areaMenu, QStringLiteral("All Areas"), areas(_state.entityAreaMap()), _choices.area, false);
}

void DashboardScreen::updateTypes()
{
    const QStringList domains = types(_state.entities());
    // _domains is refreshed even when the menu is not refilled, because entitiesAdded checks new
    // ids against it.
    _domains = QSet<QString>(domains.cbegin(), domains.cend());
    // The list changes only when a domain comes or goes.
    QStringList shown;
    // Starting at 1 skips the All entry, which has no data.
    for (int i = 1; i < _typeMenu->count(); ++i)
        shown.append(_typeMenu->itemData(i).toString());
    QStringList expected = domains;
    if (_choices.type && !domains.contains(*_choices.type))
        expected.append(*_choices.type);
    // The count is 0 only before the first fill, so the All entry appears even when both lists are
    // empty.
    if (shown != expected || _typeMenu->count() == 0)
        fillMenu(_typeMenu, QStringLiteral("All Types"), domains, _choices.type, true);
}

void DashboardScreen::updateSortMenu()
{
    const QSignalBlocker blocker(_sortMenu);
    // An unknown key gives index -1, which leaves the Sort placeholder showing.
    _sortMenu->setCurrentIndex(_sortMenu->findData(_choices.sortBy));
}

void DashboardScreen::setTab(const QString &tab)
{
    _choices.tab = tab;
    // The buttons are set by hand, since setTab can also be called without a click.
    for (QAbstractButton *button : _tabs->buttons())
        button->setChecked(button->property("tabValue").toString() == tab);
    applyChoices();
}

void DashboardScreen::setArea(const std::optional<QString> &area)
{
    _choices.area = area;
    // Refilling keeps a chosen area listed and selected even if no entity has it any more.
    updateAreas();
    applyChoices();
}

void DashboardScreen::setType(const std::optional<QString> &type)
{
    _choices.type = type;
    // Unlike updateTypes, this always refills, so the menu is rebuilt around the new choice;
    // _domains is left as it is.
    fillMenu(_typeMenu, QStringLiteral("All Types"), types(_state.entities()), _choices.type, true);
    applyChoices();
}

void DashboardScreen::setSortBy(const QString &sortBy)
{
    _choices.sortBy = sortBy;
    updateSortMenu();
    applyChoices();
    // The save runs detached and is not awaited; the new order already applies before it finishes.
    ui::startDetached(_preferences.saveSortBy(sortBy));
}

void DashboardScreen::applyChoices()
{
    _model->setChoices(_choices);
    // flush may defer its work. If it does, updatePlaceholder returns early and runs again on the
    // model's flushed signal.
    _model->flush();
    updatePlaceholder();
}

void DashboardScreen::toggleTopSensors()
{
    _showTopSensors = !_showTopSensors;
    _topSensors->setVisible(_showTopSensors);
    updateBar();
    // The header's height changes when the bar is shown or hidden, so the grid lays it out again.
    _grid->headerChanged();
    ui::startDetached(_preferences.saveShowTopSensors(_showTopSensors));
}

void DashboardScreen::loadPreferences()
{
    // Each coroutine holds a QPointer, so a screen destroyed before the stored value arrives is
    // left alone. A value equal to the current one changes nothing.
    ui::startDetached([](QPointer<DashboardScreen> self, UserPreferencesService &preferences) -> QCoro::Task<> {
        const QString sortBy = co_await preferences.getSortBy();
        if (!self || sortBy == self->_choices.sortBy)
            co_return;
        self->_choices.sortBy = sortBy;
        self->updateSortMenu();
        self->applyChoices();
    }(this, _preferences));
    // The stored visibility is applied the same way toggleTopSensors does it, but without saving
    // it again.
    ui::startDetached([](QPointer<DashboardScreen> self, UserPreferencesService &preferences) -> QCoro::Task<> {
        const bool show = co_await preferences.getShowTopSensors();
        if (!self || show == self->_showTopSensors)
            co_return;
        self->_showTopSensors = show;
        self->_topSensors->setVisible(show);
        self->updateBar();
        self->_grid->headerChanged();
    }(this, _preferences));
}

QString DashboardScreen::emptyText() const
{
    // Checked against the grid, not the screen, so the text is reported whenever the grid would
    // show it.
    return _empty->isVisibleTo(_grid) ? _empty->text() : QString();
}

void DashboardScreen::updatePlaceholder()
{
    // The rows are about to change: decide when they have.
    if (_model->hasPendingWork())
        return;
    QWidget *placeholder = nullptr;
    // The spinner shows only while loading with no entities yet. Once any entity exists, an empty
    // filter result shows the tab's empty text instead.
    if (_state.isLoading() && _state.entities().isEmpty()) {
        placeholder = _spinner;
    } else if (_model->rowCount() == 0) {
        _empty->setText(dashboard::emptyText(_choices.tab));
        placeholder = _empty;
    }
    _spinner->setVisible(placeholder == _spinner);
    _empty->setVisible(placeholder == _empty);
    // The placeholder is null when there are rows, which clears the grid's placeholder.
    _grid->setPlaceholder(placeholder);
}

// --- the top-sensors bar and its editor --------------------------------------------

void DashboardScreen::rebuildTopSensors()
{
    const AppSettings *settings = _state.settings() ? &*_state.settings() : nullptr;
    // The configured ids are resolved through the state, and the pills follow the entities this
    // returns, in its order.
    const QList<EntityPtr> entities = topsensors::topLevelEntities(
        topsensors::configuredIds(settings), [this](const QString &id) { return _state.entity(id); });
    QStringList ids;
    for (const EntityPtr &entity : entities)
        ids.append(entity->entityId());
    // Pills are created or deleted only when the list of ids changes; otherwise the loop below
    // just updates their looks.
    if (ids != _pillIds) {
        // Indicators keep their place (and pulse) where the same id stays at the same position.
        auto *flow = static_cast<FlowLayout *>(_topSensors->layout());
        // Extra pills are deleted from the end. The rest are reused by position, so pill i gets
        // entity i's look below even when its id changed.
        while (_pills.size() > ids.size())
            delete _pills.takeLast();
        while (_pills.size() < ids.size()) {
            auto *pill = new SensorPill(topsensors::pillFor(*entities[_pills.size()], _state.temperatureUnit()));
            // The edit button is taken out and added again after each new pill, so it stays last
            // in the flow.
            flow->removeWidget(_editButton);
            flow->addWidget(pill);
            flow->addWidget(_editButton);
            _pills.append(pill);
        }
        // Shown now, not at the layout's later show: the bar is laid out again with them.
        for (SensorPill *pill : std::as_const(_pills))
            pill->setVisible(true);
        _editButton->setVisible(true);
        flow->invalidate();
        _pillIds = ids;
    }
    // This runs on every call, so value changes reach the pills even when the ids are unchanged.
    for (qsizetype i = 0; i < entities.size(); ++i)
        _pills[i]->setLook(topsensors::pillFor(*entities[i], _state.temperatureUnit()));
    _grid->headerChanged();
}

QList<QWidget *> DashboardScreen::dashboardTabStops() const
{
    QList<QWidget *> ordered;
    // Widgets are gathered part by part in reading order; within the bar and the controls, they
    // come in the order findChildren yields them.
    if (QWidget *bar = _dashboard->findChild<QWidget *>(QStringLiteral("dashboardBar")))
        ordered.append(bar->findChildren<QWidget *>());
    for (SensorPill *pill : std::as_const(_pills))
        ordered.append(pill);
    ordered.append(_editButton);
    if (QWidget *controls = _dashboard->findChild<QWidget *>(QStringLiteral("dashboardControls")))
        ordered.append(controls->findChildren<QWidget *>());
    ordered.append(_grid);
    QList<QWidget *> stops;
    for (QWidget *widget : std::as_const(ordered)) {
        // Hidden, disabled and non-Tab widgets are dropped, so the stops change, for example, when
        // the top sensors are hidden.
        if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        // The tabs are one stop, at the chosen tab; the arrow keys move among them.
        const auto *button = qobject_cast<QAbstractButton *>(widget);
        // With the On tab checked, the Favorites and All segments are skipped, leaving one stop
        // for the group.
        if (button && button->group() && button->group()->exclusive() && !button->isChecked())
            continue;
        stops.append(widget);
    }
    return stops;
}

bool DashboardScreen::focusNextPrevChild(bool next)
{
    // The other views keep Qt's own focus chain.
    if (_views->currentWidget() != _dashboard)
        return QWidget::focusNextPrevChild(next);
    const QList<QWidget *> stops = dashboardTabStops();
    if (stops.isEmpty())
        return QWidget::focusNextPrevChild(next);
    const qsizetype count = stops.size();
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    // With 5 stops, moving forward from index 4 gives (4+1)%5 = 0, and moving back from 0 gives
    // (0+4)%5 = 4. Focus outside the list goes to the first or last stop.
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    QWidget *stop = stops.at(to);
    // The header scrolls with the cards: a control of it is brought into view.
    if (stop != _grid && _grid->isAncestorOf(stop))
        _grid->verticalScrollBar()->setValue(0);
    // Returning true tells Qt the move is handled, so its own chain is skipped.
    stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void DashboardScreen::refreshTopSensors(const QStringList &ids)
{
    for (const QString &id : ids) {
        // An id without a pill leads to a full rebuild only if it is configured; any other such id
        // is ignored.
        if (!_pillIds.contains(id)) {
            // A top sensor that was missing may have arrived.
            const AppSettings *settings = _state.settings() ? &*_state.settings() : nullptr;
            if (topsensors::configuredIds(settings).contains(id))
                rebuildTopSensors();
            continue;
        }
        const EntityPtr entity = _state.entity(id);
        if (!entity)
            continue;
        const topsensors::PillLook look = topsensors::pillFor(*entity, _state.temperatureUnit());
        // Every position holding this id is updated, not just the first.
        for (qsizetype i = 0; i < _pillIds.size(); ++i) {
            if (_pillIds[i] == id)
                _pills[i]->setLook(look);
        }
    }
}

TopSensorsEditor *DashboardScreen::showTopSensorsEditor()
{
    const AppSettings *settings = _state.settings() ? &*_state.settings() : nullptr;
    const QList<EntityPtr> candidates = topsensors::editorCandidates(_state.entities());
    const QStringList configured = topsensors::configuredIds(settings);
    const QStringList order = topsensors::initialOrder(configured, candidates);
    // With no settings, nothing starts ticked; otherwise the configured ids do.
    const QSet<QString> ticked = settings ? QSet<QString>(configured.cbegin(), configured.cend()) : QSet<QString>();
    TopSensorsEditor *editor = TopSensorsEditor::open(this, candidates, order, ticked);
    // When there are no candidates, no editor opens; null is returned and nothing is connected.
    if (editor)
        connect(editor, &TopSensorsEditor::saved, this, &DashboardScreen::saveTopSensors);
    return editor;
}

void DashboardScreen::saveTopSensors(const QStringList &ids)
{
    // The settings as they are now: after a logout there are none, and nothing is saved.
    if (!_state.settings()) {
        logging::info(lcUi, QStringLiteral("[Dashboard] Top sensors not saved: signed out"));
        return;
    }
    // On the latest settings, with any change still being stored (a favourite).
    ui::startDetached(_state.updateDashboard(
        [ids](const DashboardConfig &dashboard) { return dashboard.copyWith({ .topSensorEntityIds = ids }); }));
}

// --- cards and pushed pages ---------------------------------------------------------

void DashboardScreen::openCard(const QModelIndex &index)
{
    // An index whose EntityRole holds no entity opens nothing.
    const EntityPtr entity = index.data(EntityGridModel::EntityRole).value<EntityPtr>();
    if (!entity)
        return;
    // _theme.data() is null once the theme provider is gone; the frame gets it together with the
    // state.
    EntityDialogFrame *frame = EntityDialogFrame::open(entity, { &_state, _theme.data() }, this);
    connect(frame, &EntityDialogFrame::messageRequested, this,
        [this](const QString &text) { ui::MessageBar::show(this, text); });
}

void DashboardScreen::pushPage(QWidget *page)
{
    // Without a page stack the page would never be shown, so it is logged and deleted later
    // instead of being left without an owner.
    if (ui::PageStack *stack = ui::PageStack::of(this)) {
        stack->push(page);
        return;
    }
    logging::warning(
        lcUi, QStringLiteral("[Dashboard] No page stack for ") + QString::fromLatin1(page->metaObject()->className()));
    page->deleteLater();
}

} // namespace quillane
