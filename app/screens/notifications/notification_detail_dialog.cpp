/*
 * Builds the modal detail of one notification: a scrolling column with its message, link chips,
 * the images picked by shownImages, its category and its time, sized by detailSizing for the
 * window, with Close and Dismiss below. Chips pass their address to LinkOpener. Images load
 * through one network manager that the dialog owns, with its cache removed. Dismiss runs a
 * detached coroutine that asks AppState to dismiss the notification and accepts the dialog only on
 * success, showing the error otherwise.
 */
#include "screens/notifications/notification_detail_dialog.h"

#include "providers/app_state.h"
#include "screens/common/link_opener.h"
#include "screens/common/screen_parts.h"
#include "screens/notifications/notification_image.h"
#include "ui/kit/buttons.h"
#include "ui/kit/outlined_button.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/ui_tasks.h"
#include "utils/app_error.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QNetworkAccessManager>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillane::ui {

namespace {

constexpr int chipsPerRow = 3;
constexpr int imageSpacing = 12;
constexpr int scrollMargin = 8; // room for the content's scroll bar

QLabel *heading(const QString &text)
{
    QLabel *label = makeLabel(text, TextStyle::titleSmall);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The scrolled part of the detail: it asks for the height of all it holds
// (up to its maximum) and, where the window has less room, takes what is left.
class DetailArea final : public QScrollArea {
public:
    // The height comes from heightForWidth at the held widget's current width when the widget
    // supports it, and from its size hint otherwise. The frame margins are added, and the result
    // is bounded by maximumSize. The dialog therefore asks for all the content, up to the height
    // cap set on the area.
    QSize sizeHint() const override
    {
        const QWidget *held = widget();
        if (!held)
            return QScrollArea::sizeHint();
        const QMargins frame = contentsMargins();
        const int height = held->hasHeightForWidth() ? held->heightForWidth(held->width()) : held->sizeHint().height();
        return QSize(held->width() + frame.left() + frame.right(), height + frame.top() + frame.bottom())
            .boundedTo(maximumSize());
    }
};

} // namespace

NotificationDetailDialog::NotificationDetailDialog(
    AppState &appState, AppNotification notification, const QSizeF &window, QWidget *screen)
    : ModalDialog(screen, shownText(notification.title()))
    , _appState(&appState)
    , _screen(screen)
    , _notification(std::move(notification))
    , _sizing(notifications::detailSizing(window))
    , _network(new QNetworkAccessManager(this))
    , _content(new DetailArea())
{
    setObjectName(QStringLiteral("notificationDetail"));
    // Pictures come straight from their addresses, never from a cache.
    _network->setCache(nullptr);

    auto *body = new QWidget();
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, scrollMargin, 0);
    column->setSpacing(12);
    QLabel *message = makeLabel(shownText(_notification.message()), TextStyle::bodyMedium);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    showAsContent(message);
    column->addWidget(message);

    if (!_notification.links().isEmpty()) {
        column->addWidget(heading(QStringLiteral("Links")));
        auto *chips = new QGridLayout();
        chips->setSpacing(8);
        for (qsizetype i = 0; i < _notification.links().size(); ++i) {
            auto *chip = new OutlinedButton(QStringLiteral("Open link"));
            setButtonIcon(chip, QStringLiteral("link"), chip->color());
            const QString address = _notification.links().at(i);
            chip->setToolTip(plainToolTip(address));
            connect(chip, &QAbstractButton::clicked, this, [address] { LinkOpener::open(address); });
            // Chips fill the grid row by row. For example, the fifth link (i = 4) goes to row 1,
            // column 1.
            chips->addWidget(chip, int(i / chipsPerRow), int(i % chipsPerRow), Qt::AlignLeft);
            _chips.append(chip);
        }
        // The empty column after the last chip takes the spare width, so the chips stay packed to
        // the left.
        chips->setColumnStretch(chipsPerRow, 1);
        column->addLayout(chips);
    }

    const QStringList shown = notifications::shownImages(_notification);
    if (!shown.isEmpty()) {
        column->addWidget(heading(QStringLiteral("Images")));
        // As many squares a row as the content's width takes, the rest wrapped under them.
        auto *grid = new QGridLayout();
        grid->setSpacing(imageSpacing);
        // n images need n sides and n - 1 gaps, so one gap is added back before dividing. For
        // example, width 500 and side 200 give (500 - 8 + 12) / 212 = 2 per row, and width 425
        // with side 120 gives 429 / 132 = 3. qMax keeps at least one per row.
        const int perRow = qMax(
            1, (int(_sizing.maxContentWidth) - scrollMargin + imageSpacing) / (_sizing.imageSide + imageSpacing));
        for (qsizetype i = 0; i < shown.size(); ++i) {
            auto *image = new NotificationImage(shown.at(i), _sizing.imageSide, *_network);
            grid->addWidget(image, int(i / perRow), int(i % perRow));
            _images.append(image);
        }
        // As with the chips, the stretch column keeps the images left-aligned.
        grid->setColumnStretch(perRow, 1);
        column->addLayout(grid);
    }

    column->addWidget(makeLabel(QStringLiteral("Category: ") + displayName(_notification.category()),
        TextStyle::bodySmall, Qt::AlignLeft, &AppTheme::muted));
    column->addWidget(makeLabel(QStringLiteral("Time: ") + notifications::fullTime(_notification.timestamp()),
        TextStyle::bodySmall, Qt::AlignLeft, &AppTheme::muted));
    column->addStretch(1);

    _content->setFrameShape(QFrame::NoFrame);
    _content->setWidgetResizable(true);
    _content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content->setWidget(body);
    const int width = int(_sizing.maxContentWidth);
    // The area is capped at maxContentHeight and fixed at maxContentWidth. The body is narrower by
    // scrollMargin, so the vertical scroll bar sits beside the text instead of over it.
    _content->setMaximumSize(width, int(_sizing.maxContentHeight));
    _content->setFixedWidth(width);
    body->setFixedWidth(width - scrollMargin);
    // Neither the viewport nor the body paints a background, so the dialog's own background shows
    // through.
    _content->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    bodyLayout()->addWidget(_content, 1);

    _close = addButton(QStringLiteral("Close"));
    _dismiss = addButton(QStringLiteral("Dismiss"));
    connect(_close, &QAbstractButton::clicked, this, &ModalDialog::dismiss);
    // The coroutine gets a QPointer so that it can tell afterwards whether the dialog was deleted
    // while the dismissal was pending.
    connect(_dismiss, &QAbstractButton::clicked, this, [this] { startDetached(dismissNotification(this)); });
}

// AppState is read through a QPointer before the await and checked, so a state that is already
// gone ends the task quietly.
QCoro::Task<> NotificationDetailDialog::dismissNotification(QPointer<NotificationDetailDialog> self)
{
    QPointer<AppState> appState = self->_appState;
    if (!appState)
        co_return;
    QString failure;
    try {
        co_await appState->dismissNotification(self->_notification);
    } catch (...) {
        // Any exception becomes text, and an empty failure string means the dismissal succeeded.
        failure = quillane::errorText(std::current_exception());
    }
    // The dialog may have been deleted during the await, and then nothing is left to update.
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        // The notification stays listed; the dialog stays open and says why.
        self->showError(QStringLiteral("Could not dismiss the notification: ") + failure);
        co_return;
    }
    // The dialog is accepted only when the screen it opened over still exists.
    if (self->_screen)
        self->accept();
}

} // namespace quillane::ui
