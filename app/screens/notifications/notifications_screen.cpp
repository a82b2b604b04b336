/*
 * Shows AppState's notifications as a scrolling column of NotificationRow cards, or a bell view
 * when there are none, by switching a two-page stack. refresh runs on every notificationsChanged.
 * It reuses rows by id through _rows, makes the missing ones, deletes those no longer listed and
 * reorders the layout to the list's order. A swipe starts an asynchronous dismiss through
 * AppState, a tap opens the detail dialog, and the clear-all button opens ClearAllDialog, which
 * awaits AppState's clear. A single-shot timer aimed at each next minute works the rows' short
 * times out again.
 */
#include "screens/notifications/notifications_screen.h"

#include "providers/app_state.h"
#include "screens/common/screen_parts.h"
#include "screens/notifications/notification_detail_dialog.h"
#include "screens/notifications/notification_presentation.h"
#include "screens/notifications/notification_row.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cross_platform_refresh.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/top_bar.h"
#include "ui/kit/ui_tasks.h"
#include "utils/app_error.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillane::ui {

namespace {

// The large grey outlined bell of the empty view.
class Bell : public QWidget {
public:
    Bell() { setFixedSize(80, 80); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        MaterialIcons::paint(painter, QRectF(rect()), QStringLiteral("notifications_none"), theme().muted);
    }
};

} // namespace

// --- the clear-all confirmation ---------------------------------------------------

ClearAllDialog::ClearAllDialog(AppState &appState, QWidget *screen)
    : ModalDialog(screen, QStringLiteral("Clear All Notifications?"))
    , _appState(&appState)
    , _screen(screen)
{
    setObjectName(QStringLiteral("clearAllNotifications"));
    QLabel *text = makeLabel(
        QStringLiteral("This will remove all notifications from the alerts section."), TextStyle::bodyMedium);
    text->setMinimumWidth(360);
    showAsContent(text);
    bodyLayout()->addWidget(text);
    _cancel = addButton(QStringLiteral("Cancel"));
    _clear = addButton(QStringLiteral("Clear All"));
    connect(_cancel, &QAbstractButton::clicked, this, &ModalDialog::dismiss);
    connect(_clear, &QAbstractButton::clicked, this, [this] { startDetached(clearAll(this)); });
}

// The dialog can be destroyed while the clear is awaited, so self is a QPointer tested after the
// co_await. Any exception becomes text, so the detached task never throws.
QCoro::Task<> ClearAllDialog::clearAll(QPointer<ClearAllDialog> self)
{
    QPointer<AppState> appState = self->_appState;
    if (!appState)
        co_return;
    QString failure;
    try {
        co_await appState->clearNotifications();
    } catch (...) {
        failure = quillane::errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        // Nothing was cleared: the confirmation stays and says why.
        self->showError(QStringLiteral("Could not clear the notifications: ") + failure);
        co_return;
    }
    // The dialog closes only while its screen still exists.
    if (self->_screen)
        self->accept();
}

// --- the screen -------------------------------------------------------------------

NotificationsScreen::NotificationsScreen(AppState &appState, Clock now, QWidget *parent)
    : QWidget(parent)
    , _appState(&appState)
    , _now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTime(); }))
    , _topBar(new TopBar(QStringLiteral("Alerts & Notifications"), TopBar::TitleAtStart, this))
    , _clearAll(new IconButton(QStringLiteral("delete_sweep"), 24))
    , _views(new QStackedWidget(this))
    , _list(new QScrollArea())
{
    connect(_topBar, &TopBar::backRequested, this, [this] {
        if (PageStack *stack = PageStack::of(this))
            stack->close(this);
    });
    _clearAll->setToolTip(QStringLiteral("Clear all notifications"));
    _clearAll->setAccessibleName(QStringLiteral("Clear all notifications"));
    _topBar->addAction(_clearAll);
    connect(_clearAll, &QAbstractButton::clicked, this, [this] { openClearAll(); });

    _list->setFrameShape(QFrame::NoFrame);
    _list->setWidgetResizable(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always on, so rows keep the same width whether or not the list scrolls.
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *rows = new QWidget();
    _rowLayout = new QVBoxLayout(rows);
    _rowLayout->setContentsMargins(16, 16, 16, 16);
    _rowLayout->setSpacing(8);
    // The closing stretch keeps the rows at the top; refresh inserts every row in front of it.
    _rowLayout->addStretch(1);
    _list->setWidget(rows);
    _list->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);

    // Dragging the list down from its top reloads the notifications from the server.
    _refresher = new CrossPlatformRefresh(
        _list,
        [state = _appState]() -> QCoro::Task<> {
            if (state)
                co_await state->refreshNotifications();
        },
        _list);

    // Page 0 is the empty view and page 1 the list; showsEmptyView and refresh rely on these
    // indexes.
    _views->addWidget(buildEmptyView());
    _views->addWidget(_refresher);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_topBar);
    layout->addWidget(_views, 1);

    // Single shot, because refreshTimes aims each start at the next minute boundary itself.
    _minuteTimer.setSingleShot(true);
    _minuteTimer.setTimerType(Qt::PreciseTimer);
    connect(&_minuteTimer, &QTimer::timeout, this, &NotificationsScreen::refreshTimes);

    connect(&appState, &AppState::notificationsChanged, this, &NotificationsScreen::refresh);
    // refresh fills the rows and refreshTimes starts the minute timer.
    refresh();
    refreshTimes();
}

void NotificationsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The machine may have slept while the screen was away.
    refreshTimes();
}

void NotificationsScreen::refreshTimes()
{
    const QDateTime now = _now();
    for (NotificationRow *row : std::as_const(_rows))
        row->setTime(notifications::shortTime(row->notification().timestamp(), now));
    // The day turns on a minute boundary too: one timer for both.
    const QTime clock = now.time();
    // Example: 10:15:42.300 gives intoMinute 42300, so the timer waits 17700 ms and fires at
    // 10:16:00. An invalid time waits a full minute.
    const int intoMinute = clock.isValid() ? clock.second() * 1000 + clock.msec() : 0;
    _minuteTimer.start(60 * 1000 - intoMinute);
}

QWidget *NotificationsScreen::buildEmptyView()
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new Bell(), 0, Qt::AlignHCenter);
    column->addWidget(makeLabel(QStringLiteral("No Alerts or Notifications"), TextStyle::titleMedium, Qt::AlignCenter));
    column->addWidget(makeLabel(QStringLiteral("New notifications from automations will appear here"),
        TextStyle::bodyMedium, Qt::AlignCenter, &AppTheme::muted));
    column->addStretch(1);
    return page;
}

bool NotificationsScreen::showsEmptyView() const
{
    return _views->currentIndex() == 0;
}

QList<NotificationRow *> NotificationsScreen::rows() const
{
    QList<NotificationRow *> ordered;
    // The stretch item has no widget, so the cast skips it; rows already removed from the layout
    // are left out even before their deletion.
    for (int i = 0; i < _rowLayout->count(); ++i)
        if (auto *row = qobject_cast<NotificationRow *>(_rowLayout->itemAt(i)->widget()))
            ordered.append(row);
    return ordered;
}

NotificationRow *NotificationsScreen::makeRow(const AppNotification &notification)
{
    // The row is made without a parent; inserting it into the row layout in refresh gives it one.
    auto *row = new NotificationRow(notification, notifications::shortTime(notification.timestamp(), _now()));
    row->setObjectName(QStringLiteral("notificationRow-") + notification.id());
    connect(row, &NotificationRow::tapped, this, [this, row] { openDetail(row->notification()); });
    connect(row, &NotificationRow::swiped, this, [this, row] { startDetached(dismissSwiped(this, row)); });
    return row;
}

void NotificationsScreen::refresh()
{
    if (!_appState)
        return;
    const QList<AppNotification> &listed = _appState->notifications();
    const QDateTime now = _now();
    QHash<QString, NotificationRow *> kept;
    QList<NotificationRow *> fresh;
    for (const AppNotification &notification : listed) {
        // When an id is listed twice, only its first entry gets a row.
        if (kept.contains(notification.id()))
            continue;
        // take removes each listed row from _rows, so what remains there after the loop are the
        // rows to delete.
        NotificationRow *row = _rows.take(notification.id());
        if (!row) {
            row = makeRow(notification);
            fresh.append(row);
        } else
            row->setTime(notifications::shortTime(notification.timestamp(), now));
        kept.insert(notification.id(), row);
    }
    // Rows of notifications no longer listed go after the current event (the
    // event that led here may be theirs).
    for (NotificationRow *gone : std::as_const(_rows)) {
        _rowLayout->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    _rows = std::move(kept);
    // Put the rows in the list's order, in front of the closing stretch.
    int position = 0;
    QSet<QString> placed;
    for (const AppNotification &notification : listed) {
        if (placed.contains(notification.id()))
            continue;
        placed.insert(notification.id());
        NotificationRow *row = _rows.value(notification.id());
        if (_rowLayout->indexOf(row) != position) {
            _rowLayout->removeWidget(row);
            _rowLayout->insertWidget(position, row);
        }
        ++position;
    }
    // New rows are shown only once they stand in their places.
    for (NotificationRow *row : std::as_const(fresh))
        row->show();
    // Tab goes through the rows in the order they read.
    const QList<NotificationRow *> ordered = rows();
    for (qsizetype i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(ordered.at(i - 1), ordered.at(i));
    const bool empty = listed.isEmpty();
    _clearAll->setVisible(!empty);
    _views->setCurrentIndex(empty ? 0 : 1);
}

// The swiped row has already hidden itself; on success nothing more is done here.
QCoro::Task<> NotificationsScreen::dismissSwiped(QPointer<NotificationsScreen> self, QPointer<NotificationRow> row)
{
    if (!self || !row || !self->_appState)
        co_return;
    QPointer<AppState> appState = self->_appState;
    const AppNotification notification = row->notification();
    QString failure;
    try {
        co_await appState->dismissNotification(notification);
    } catch (...) {
        failure = quillane::errorText(std::current_exception());
    }
    if (!self || failure.isEmpty())
        co_return;
    // Not recorded: the notification is still listed, so its row comes back.
    if (row && self->_rows.value(notification.id()) == row)
        row->restore();
    MessageBar::show(self, QStringLiteral("Could not dismiss the notification: ") + failure);
}

NotificationDetailDialog *NotificationsScreen::openDetail(const AppNotification &notification)
{
    // The dialog is given the top-level window's size, which its sizing is worked out from.
    QWidget *host = window();
    auto *dialog = new NotificationDetailDialog(*_appState, notification, QSizeF(host->size()), this);
    dialog->open();
    return dialog;
}

ClearAllDialog *NotificationsScreen::openClearAll()
{
    auto *dialog = new ClearAllDialog(*_appState, this);
    dialog->open();
    return dialog;
}

} // namespace quillane::ui
