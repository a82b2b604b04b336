/*
 * Shows an account's systems as one of four stacked pages (loading, error, empty or list), chosen
 * from AppState each time it notifies a change. The constructor builds all four pages once, and
 * refresh uses the SelectionView value directly as the stack index, so the pages must be added in
 * the order of that enum's values. refresh also updates the error text and rebuilds the cards only
 * when the system list differs from the one last drawn. The retry buttons run AppState's automatic
 * configuration again, and a card's "Use" button asks AppState to select that system; both run as
 * detached tasks.
 */
#include "screens/account/system_selection_screen.h"

#include "providers/app_state.h"
#include "screens/common/screen_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/outlined_button.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/progress_circle.h"
#include "ui/kit/shadow_cache.h"
#include "ui/kit/top_bar.h"
#include "ui/kit/ui_tasks.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillane::ui {

using accountscreens::SelectionView;

namespace {

// Caps the width of the stacked views. When the window is wider, the stretches on both sides take
// the rest and keep the views centred.
constexpr int maxAreaWidth = 520;

// One system of the list: its id, the present details and "Use".
class SystemCard : public QWidget {
public:
    // Puts the title and each detail line from systemCardText on the left and the button on the
    // right. The button's object name is "useSystem-" followed by the system id. The fixed
    // vertical policy keeps each card at its own height inside the scrolling column.
    SystemCard(const SystemListItem &system, std::function<void()> use, QWidget *parent)
        : QWidget(parent)
    {
        const accountscreens::SystemCardText text = accountscreens::systemCardText(system);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(20, 16, 16, 16);
        auto *lines = new QVBoxLayout();
        lines->setSpacing(4);
        lines->addWidget(makeLabel(text.title, TextStyle::titleMedium));
        for (const QString &detail : text.details)
            lines->addWidget(makeLabel(detail, TextStyle::bodySmall));
        row->addLayout(lines, 1);
        auto *useButton = new FilledButton(QStringLiteral("Use"), this);
        useButton->setObjectName(QStringLiteral("useSystem-") + system.systemId());
        // With the card as context, the callback stops being called once the card is deleted.
        connect(useButton, &QAbstractButton::clicked, this, std::move(use));
        row->addWidget(useButton, 0, Qt::AlignVCenter);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Insets the card inside the widget so the shadow painted around it has room, with more
        // room below than above. The radius 12 matches the rounded rectangle drawn after it.
        const QRectF card = QRectF(rect()).adjusted(4, 2, -4, -6);
        ShadowCache::paint(painter, card, 12, 6, QColor(0, 0, 0, 60), 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeController::instance().current().card);
        painter.drawRoundedRect(card, 12, 12);
    }
};

// Stretches of equal weight above and below put the content in the vertical middle of the page.
// The page has no parent until the caller adds it to the stack.
QWidget *centred(QWidget *content)
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    column->addWidget(content);
    column->addStretch(1);
    return page;
}

} // namespace

SystemSelectionScreen::SystemSelectionScreen(AppState &appState, bool withBack, QWidget *parent)
    : QWidget(parent)
    , _appState(&appState)
    , _topBar(new TopBar(QStringLiteral("Select System"), TopBar::TitleCentred, this))
    , _views(new QStackedWidget(this))
{
    _topBar->setBackVisible(withBack);
    connect(_topBar, &TopBar::backRequested, this, &SystemSelectionScreen::backRequested);

    // The area of at most 520 pixels, centred.
    auto *areaHolder = new QWidget(this);
    auto *areaRow = new QHBoxLayout(areaHolder);
    areaRow->setContentsMargins(16, 16, 16, 16);
    _views->setMaximumWidth(maxAreaWidth);
    areaRow->addStretch(1);
    // The weight of 1000 against 1 gives the views nearly all the spare width until they reach
    // maxAreaWidth; after that the two side stretches split the rest. Example: a 1000 px window
    // minus 32 px of margins leaves 968; the views take 520 and each side gets 224.
    areaRow->addWidget(_views, 1000);
    areaRow->addStretch(1);

    // The order of these four calls is the index order that refresh relies on when it casts
    // _shown.
    _views->addWidget(buildLoading());
    _views->addWidget(buildError());
    _views->addWidget(buildEmpty());
    _views->addWidget(buildList());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_topBar);
    layout->addWidget(areaHolder, 1);

    connect(&appState, &AppState::changed, this, &SystemSelectionScreen::refresh);
    // Runs once at once, so the first page shown already matches the state at construction.
    refresh();
}

void SystemSelectionScreen::retryOnClick(QAbstractButton *button)
{
    // _appState is a QPointer, so a click after the state is gone does nothing. The task is
    // started without being awaited.
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (_appState)
            startDetached(_appState->retryAutoConfiguration());
    });
}

QWidget *SystemSelectionScreen::buildLoading()
{
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->addWidget(new ProgressCircle(40, 4, theme().accent), 0, Qt::AlignHCenter);
    column->addWidget(makeLabel(QStringLiteral("Loading your systems... "), TextStyle::bodyLarge, Qt::AlignCenter));
    return centred(content);
}

QWidget *SystemSelectionScreen::buildError()
{
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    // Kept so refresh can replace the text on every change.
    _errorText = makeLabel(QString(), TextStyle::bodyLarge, Qt::AlignCenter);
    column->addWidget(_errorText);
    auto *tryAgain = new FilledButton(QStringLiteral("Try Again"));
    setButtonIcon(tryAgain, QStringLiteral("refresh"), Qt::white);
    retryOnClick(tryAgain);
    column->addWidget(tryAgain, 0, Qt::AlignHCenter);
    column->addWidget(makeLogOutButton(_appState), 0, Qt::AlignHCenter);
    return centred(content);
}

QWidget *SystemSelectionScreen::buildEmpty()
{
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->addWidget(
        makeLabel(QStringLiteral("No systems available for this account."), TextStyle::bodyLarge, Qt::AlignCenter));
    auto *refreshButton = new FilledButton(QStringLiteral("Refresh"));
    setButtonIcon(refreshButton, QStringLiteral("refresh"), Qt::white);
    retryOnClick(refreshButton);
    column->addWidget(refreshButton, 0, Qt::AlignHCenter);
    return centred(content);
}

QWidget *SystemSelectionScreen::buildList()
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(makeLabel(QStringLiteral("Multiple systems found. Select the system to continue."),
        TextStyle::bodyLarge, Qt::AlignCenter));

    auto *scroll = new QScrollArea();
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the cards' buttons
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget lets the cards column follow the viewport's width; with the horizontal
    // bar off, long cards are squeezed rather than scrolled sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *cards = new QWidget();
    _cardLayout = new QVBoxLayout(cards);
    _cardLayout->setContentsMargins(0, 0, 0, 0);
    _cardLayout->setSpacing(12);
    // The trailing stretch keeps the cards at the top. rebuildCards removes every item except this
    // one and inserts the cards before it.
    _cardLayout->addStretch(1);
    scroll->setWidget(cards);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *refreshList = new OutlinedButton(QStringLiteral("Refresh list"));
    setButtonIcon(refreshList, QStringLiteral("refresh"), refreshList->color());
    retryOnClick(refreshList);
    buttons->addWidget(refreshList);
    // Stored so rebuildCards can chain Tab from the last card to these two buttons.
    _refreshList = refreshList;
    _listLogOut = makeLogOutButton(_appState);
    buttons->addWidget(_listLogOut);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return page;
}

void SystemSelectionScreen::refresh()
{
    if (!_appState)
        return;
    const AppState &state = *_appState;
    _shown
        = accountscreens::selectionView(state.isLoading(), state.errorMessage().has_value(), state.systems().isEmpty());
    // With no error, the label gets an empty string.
    _errorText->setText(shownText(state.errorMessage().value_or(QString())));
    // Rebuilding only when the list differs keeps the existing cards, and the focus among them,
    // across AppState changes that leave the systems as they were.
    if (state.systems() != _cardSystems)
        rebuildCards();
    _views->setCurrentIndex(static_cast<int>(_shown));
}

void SystemSelectionScreen::rebuildCards()
{
    // The copy is taken first; it is what refresh compares against next time and what the loop
    // below iterates.
    _cardSystems = _appState->systems();
    // The old cards go after the current event: the click that led here may
    // come from one of their buttons.
    while (_cardLayout->count() > 1) {
        QLayoutItem *item = _cardLayout->takeAt(0);
        if (QWidget *card = item->widget()) {
            card->hide();
            card->deleteLater();
        }
        // Deletes only the layout item. The card widget itself was handed to deleteLater.
        delete item;
    }
    // Returns the newest widget of the chain, or the previous one when next is null, so a missing
    // widget does not break the chain.
    const auto chainTab = [](QWidget *previous, QWidget *next) {
        if (previous && next)
            QWidget::setTabOrder(previous, next);
        return next ? next : previous;
    };
    QWidget *previous = nullptr;
    int position = 0;
    for (const SystemListItem &system : std::as_const(_cardSystems)) {
        auto *card = new SystemCard(
            system,
            [self = QPointer<SystemSelectionScreen>(this), system] {
                if (self && self->_appState)
                    startDetached(self->_appState->selectSystem(system));
            },
            nullptr);
        // Inserting at the running position keeps the cards in list order and in front of the
        // stretch.
        _cardLayout->insertWidget(position++, card);
        // Links each button found in the card into the Tab chain, in card order.
        for (QAbstractButton *button : card->findChildren<QAbstractButton *>())
            previous = chainTab(previous, button);
    }
    // New cards come last in the order of creation: Tab reaches them before
    // the buttons beneath, as they read.
    previous = chainTab(previous, _refreshList);
    chainTab(previous, _listLogOut);
}

} // namespace quillane::ui
