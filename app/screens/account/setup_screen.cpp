/*
 * Builds two pages in a QStackedWidget: the embedded SystemSelectionScreen at index 0 and the
 * set-up page at index 1. The set-up page stacks a discovering spinner at index 0 and, at index 1,
 * a prompt with a message, the portal button, retry and logout. refresh runs at construction and
 * on each AppState::changed. It asks accountscreens::setupView which view applies, sets the prompt
 * text from AppState's error message and switches both stacks to match. Both back actions close
 * the whole screen on its PageStack.
 */
#include "screens/account/setup_screen.h"

#include "plugin_api/build_settings.h"
#include "providers/app_state.h"
#include "screens/account/system_selection_screen.h"
#include "screens/common/link_opener.h"
#include "screens/common/screen_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/progress_circle.h"
#include "ui/kit/top_bar.h"
#include "ui/kit/ui_tasks.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillane::ui {

using accountscreens::SetupView;

SetupScreen::SetupScreen(AppState &appState, QWidget *parent)
    : QWidget(parent)
    , _appState(&appState)
    , _pages(new QStackedWidget(this))
    , _selection(new SystemSelectionScreen(appState, true, this))
{
    // Going back from the embedded selection closes the whole set-up screen rather than returning
    // to the prompt.
    connect(_selection, &SystemSelectionScreen::backRequested, this, &SetupScreen::closeSelf);

    auto *setupPage = new QWidget();
    auto *pageLayout = new QVBoxLayout(setupPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    _topBar = new TopBar(QStringLiteral("Account Setup"), TopBar::TitleCentred, setupPage);
    connect(_topBar, &TopBar::backRequested, this, &SetupScreen::closeSelf);
    pageLayout->addWidget(_topBar);

    auto *column = new QWidget();
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setSpacing(16);
    columnLayout->addWidget(makeLogo());
    auto *welcome = makeLabel(QStringLiteral("Welcome to Quillane!"), TextStyle::titleLarge, Qt::AlignCenter);
    QFont bold = welcome->font();
    bold.setBold(true);
    welcome->setFont(bold);
    columnLayout->addWidget(welcome);

    _states = new QStackedWidget();
    auto *discovering = new QWidget();
    auto *discoveringLayout = new QVBoxLayout(discovering);
    discoveringLayout->setSpacing(16);
    discoveringLayout->addWidget(new ProgressCircle(40, 4, theme().accent), 0, Qt::AlignHCenter);
    discoveringLayout->addWidget(makeLabel(
        QStringLiteral("Discovering your systems..."), TextStyle::bodyLarge, Qt::AlignCenter, &AppTheme::accent));
    discoveringLayout->addStretch(1);
    // The discovering page must be added first (index 0) and the prompt second (index 1), because
    // refresh switches by index.
    _states->addWidget(discovering);

    auto *prompt = new QWidget();
    auto *promptLayout = new QVBoxLayout(prompt);
    promptLayout->setSpacing(16);
    _message = makeLabel(QString(), TextStyle::bodyLarge, Qt::AlignCenter, &AppTheme::muted);
    promptLayout->addWidget(_message);
    auto *portal = new FilledButton(QStringLiteral("Go to Portal"));
    setButtonIcon(portal, QStringLiteral("open_in_new"), Qt::white);
    portal->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    portal->setMinimumHeight(portal->sizeHint().height());
    connect(portal, &QAbstractButton::clicked, this,
        [] { LinkOpener::open(QString::fromUtf8(build::managementPortalUrl)); });
    promptLayout->addWidget(portal);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *tryAgain = new TextButton(QStringLiteral("Try Again"));
    connect(tryAgain, &QAbstractButton::clicked, this, [this] {
        // The retry is started and not awaited. The resulting AppState::changed signals then drive
        // the view through refresh.
        if (_appState)
            startDetached(_appState->retryAutoConfiguration());
    });
    buttons->addWidget(tryAgain);
    buttons->addWidget(makeLogOutButton(_appState));
    buttons->addStretch(1);
    promptLayout->addLayout(buttons);
    promptLayout->addStretch(1);
    _states->addWidget(prompt);
    columnLayout->addWidget(_states);

    pageLayout->addWidget(centredColumn(column, 400), 1);

    // Adding the selection first and the set-up page second gives the indices 0 and 1 that refresh
    // relies on.
    _pages->addWidget(_selection);
    _pages->addWidget(setupPage);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_pages);

    connect(&appState, &AppState::changed, this, &SetupScreen::refresh);
    refresh();
}

void SetupScreen::refresh()
{
    if (!_appState)
        return;
    _shown = accountscreens::setupView(_appState->needsSystemSelection(), _appState->isLoading());
    // The message is updated even when the prompt is hidden, so it is already current when the
    // view switches to it.
    _message->setText(shownText(accountscreens::setupMessage(_appState->errorMessage())));
    if (_shown == SetupView::selection) {
        _pages->setCurrentWidget(_selection);
        return;
    }
    _pages->setCurrentIndex(1);
    // Every view other than selection and discovering shows the prompt page.
    _states->setCurrentIndex(_shown == SetupView::discovering ? 0 : 1);
}

void SetupScreen::closeSelf()
{
    if (PageStack *stack = PageStack::of(this))
        stack->close(this);
}

} // namespace quillane::ui
