// The dashboard's views other than the grid: waiting, system selection,
// set-up and connection failure, and the rule that picks among them.
#include "screens/dashboard/dashboard_parts.h"
#include "screens/dashboard/dashboard_screen.h"

#include "plugin_api/build_settings.h"
#include "providers/app_state.h"
#include "providers/theme_provider.h"
#include "rules/top_sensors.h"
#include "screens/account/profile_screen.h"
#include "screens/account/setup_screen.h"
#include "screens/account/system_selection_screen.h"
#include "screens/common/beta_banner.h"
#include "screens/common/screen_parts.h"
#include "screens/common/theme_toggle.h"
#include "screens/notifications/notifications_screen.h"
#include "services/home_assistant_service.h"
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
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillane {

using namespace dashboard;
using namespace dashboard_parts;

// The order of the checks sets the priority. For example, with settings present, a pending system
// choice and no Home Assistant config, the result is systemSelection, because that test runs
// before the config test.
DashboardScreen::View DashboardScreen::viewFor(const AppState &state)
{
    if (!state.settings()) {
        // No settings since a logout: the account's systems decide, as they
        // do once an empty store has been read. A system list that failed (or
        // came back empty) shows its message with "Try Again" and "Log Out".
        if (state.needsSystemSelection())
            return View::systemSelection;
        // A stored error with no load running gives the set-up view, whose heading then carries
        // that error. An error while a load is still running, or no error at all, keeps the
        // spinner.
        return state.errorMessage() && !state.isLoading() ? View::setup : View::waiting;
    }
    if (state.needsSystemSelection())
        return View::systemSelection;
    // Set-up is judged before connectionFailed, so a missing config shows set-up even after a
    // failed connection attempt.
    if (!state.settings()->homeAssistantConfig())
        return View::setup;
    if (state.connectionFailed())
        return View::connectionFailed;
    return View::dashboard;
}

// Works out the wanted view and refreshes the set-up and failure texts on every call, so their
// messages follow the state even when the view stays the same. The View value is used directly as
// the stack index, so the pages of _views must be added in the order of the View enumerators.
void DashboardScreen::chooseView()
{
    const View view = viewFor(_state);
    updateSetupView();
    updateFailureView();
    // Both the remembered view and the stack's real index must match before returning. A stack
    // moved by other code is put back, and the early return skips the autofocus request.
    if (view == _view && _views->currentIndex() == int(view))
        return;
    _view = view;
    _views->setCurrentIndex(int(view));
    // A dashboard shown anew puts the focus on its first card again.
    if (view == View::dashboard)
        _grid->requestAutofocus();
}

// --- the waiting, system-selection, set-up and connection-failure views ----------

QWidget *DashboardScreen::buildWaitingView()
{
    auto *spinner = new ui::ProgressCircle(40, 4);
    spinner->setObjectName(QStringLiteral("waitingSpinner"));
    // The spinner is centred on its own page, which becomes the waiting page of the stack.
    auto *view = centred(spinner, 40);
    view->setObjectName(QStringLiteral("waitingView"));
    return view;
}

QWidget *DashboardScreen::buildSystemSelectionView()
{
    // Shown in place, so without a back arrow.
    auto *view = new ui::SystemSelectionScreen(_state, false);
    view->setObjectName(QStringLiteral("systemSelectionView"));
    return view;
}

// Builds a top bar with no back arrow over two alternative blocks: a "discovering" spinner and the
// set-up content. Both blocks are kept in members so that updateSetupView can show exactly one of
// them. The heading is left empty here, and updateSetupView fills it.
QWidget *DashboardScreen::buildSetupView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("setupView"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new ui::TopBar(QStringLiteral("Account Setup"), ui::TopBar::TitleCentred);
    bar->setObjectName(QStringLiteral("setupBar"));
    bar->setBackVisible(false);
    layout->addWidget(bar);

    auto *loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *spinner = new ui::ProgressCircle(40, 4);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingColumn->addWidget(textLabel(QStringLiteral("Discovering your systems..."), ui::TextStyle::bodyLarge));
    _setupLoading = loading;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->addWidget(iconLabel(QStringLiteral("house"), 80, ui::theme().accent));
    _setupHeading = textLabel(QString(), ui::TextStyle::titleLarge);
    _setupHeading->setObjectName(QStringLiteral("setupHeading"));
    column->addWidget(_setupHeading);
    column->addWidget(textLabel(QStringLiteral("To use Quillane, you need to have at least one system configured in "
                                               "our management portal."),
        ui::TextStyle::bodyMedium, &ui::AppTheme::mutedStrong));
    auto *portal = new ui::FilledButton(QStringLiteral("Go to Portal"));
    portal->setObjectName(QStringLiteral("goToPortal"));
    ui::setButtonIcon(portal, QStringLiteral("open_in_new"), portal->foreground());
    // The lambda captures nothing, so the detached launch of the build's portal address does not
    // depend on this screen staying alive.
    connect(portal, &QAbstractButton::clicked, this, [] {
        ui::startDetached([]() -> QCoro::Task<> {
            const QUrl portalUrl(QString::fromUtf8(build::managementPortalUrl));
            co_await UrlLauncher::launch(portalUrl, UrlLauncher::Origin::ownLink);
        }());
    });
    column->addWidget(portal);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *retry = new ui::TextButton(QStringLiteral("Try Again"));
    retry->setObjectName(QStringLiteral("setupTryAgain"));
    // Rerunning auto-configuration is started detached, so the click returns at once without
    // waiting for the result.
    connect(retry, &QAbstractButton::clicked, this, [this] { ui::startDetached(_state.retryAutoConfiguration()); });
    QAbstractButton *logout = ui::makeLogOutButton(&_state);
    logout->setObjectName(QStringLiteral("setupLogOut"));
    row->addWidget(retry);
    row->addWidget(logout);
    row->addStretch();
    column->addLayout(row);
    _setupContent = content;

    // The two blocks share a plain column rather than a QStackedWidget. Hiding one collapses it,
    // so only the visible block takes space.
    auto *stack = new QWidget;
    auto *stackColumn = new QVBoxLayout(stack);
    stackColumn->addWidget(loading);
    stackColumn->addWidget(content);
    layout->addWidget(centred(stack, 400), 1);
    return view;
}

// isLoading decides between the spinner and the content. The heading shows the state's error
// message, or "Connection Required" when there is none. The update runs even while another view is
// current.
void DashboardScreen::updateSetupView()
{
    const bool loading = _state.isLoading();
    _setupLoading->setVisible(loading);
    _setupContent->setVisible(!loading);
    _setupHeading->setText(ui::shownText(_state.errorMessage().value_or(QStringLiteral("Connection Required"))));
}

// Builds a fixed title and a message label that updateFailureView fills. Below them are three
// actions: reconnect, open the set-up page and log out.
QWidget *DashboardScreen::buildFailureView()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->addWidget(iconLabel(QStringLiteral("error"), 80, ui::theme().danger));
    column->addWidget(textLabel(QStringLiteral("Connection Failed"), ui::TextStyle::titleLarge));
    _failureText = textLabel(QString(), ui::TextStyle::bodyMedium, &ui::AppTheme::mutedStrong);
    _failureText->setObjectName(QStringLiteral("failureText"));
    column->addWidget(_failureText);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *retry = new ui::FilledButton(QStringLiteral("Try Again"));
    retry->setObjectName(QStringLiteral("failureTryAgain"));
    ui::setButtonIcon(retry, QStringLiteral("refresh"), retry->foreground());
    // This Try Again reconnects to Home Assistant with the stored config, while set-up's Try Again
    // reruns auto-configuration instead.
    connect(retry, &QAbstractButton::clicked, this, [this] { ui::startDetached(_state.connectToHomeAssistant()); });
    auto *settings = new ui::OutlinedButton(QStringLiteral("Check Settings"));
    settings->setObjectName(QStringLiteral("failureCheckSettings"));
    ui::setButtonIcon(settings, QStringLiteral("settings"), settings->color());
    // Check Settings pushes a new SetupScreen page built on the same state, over the dashboard.
    connect(settings, &QAbstractButton::clicked, this, [this] { pushPage(new ui::SetupScreen(_state)); });
    auto *logout = new ui::OutlinedButton(QStringLiteral("Log Out"));
    logout->setObjectName(QStringLiteral("failureLogOut"));
    ui::setButtonIcon(logout, QStringLiteral("logout"), logout->color());
    // Logging out is started detached, and the click does not wait for it.
    connect(logout, &QAbstractButton::clicked, this, [this] { ui::startDetached(_state.logout()); });
    row->addWidget(retry);
    row->addWidget(settings);
    row->addWidget(logout);
    row->addStretch();
    column->addLayout(row);
    auto *view = centred(content, 560);
    view->setObjectName(QStringLiteral("failureView"));
    return view;
}

// Without an error message, the fallback text "Unknown connection error" is shown.
void DashboardScreen::updateFailureView()
{
    _failureText->setText(ui::shownText(_state.errorMessage().value_or(QStringLiteral("Unknown connection error"))));
}

// --- the dashboard view ----------------------------------------------------------

} // namespace quillane
