#pragma once

#include "models/notification.h"
#include "screens/common/modal_dialog.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quillane {
class AppState;
}

namespace quillane::ui {

class CrossPlatformRefresh;
class IconButton;
class NotificationDetailDialog;
class NotificationRow;
class TopBar;

// The confirmation before clearing every notification, inside the screen's
// window. "Clear All" closes it once the clear has been recorded; when it
// fails, it stays open, says why and the list keeps every notification.
class ClearAllDialog : public ModalDialog {
    Q_OBJECT
public:
    ClearAllDialog(AppState &appState, QWidget *screen);

    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *clearButton() const { return _clear; }

private:
    static QCoro::Task<> clearAll(QPointer<ClearAllDialog> self);

    QPointer<AppState> _appState;
    QPointer<QWidget> _screen;
    QPushButton *_cancel;
    QPushButton *_clear;
};

// The Home Assistant notifications that AppState holds, newest first: one
// card per notification (a tap opens its detail, a swipe towards the start
// dismisses it), a clear-all button with a confirmation, and drag-to-refresh
// that reloads them from the server. Follows AppState's notification changes,
// reusing the rows of notifications still listed. The rows' short times are
// worked out again whenever the minute turns (so "23:50" becomes "Yesterday"
// at midnight) and when the screen is shown again.
class NotificationsScreen : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // now: the current time for the rows' short times and the minute timer
    // (default: the system clock).
    explicit NotificationsScreen(AppState &appState, Clock now = {}, QWidget *parent = nullptr);

    TopBar *topBar() const { return _topBar; }
    IconButton *clearAllButton() const { return _clearAll; }
    bool showsEmptyView() const;
    QScrollArea *list() const { return _list; }
    // The drag-to-refresh around the list.
    CrossPlatformRefresh *refresher() const { return _refresher; }
    // The rows in list order.
    QList<NotificationRow *> rows() const;

    NotificationDetailDialog *openDetail(const AppNotification &notification);
    ClearAllDialog *openClearAll();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    // The rows' short times against now, then the timer aimed at the next minute.
    void refreshTimes();
    NotificationRow *makeRow(const AppNotification &notification);
    static QCoro::Task<> dismissSwiped(QPointer<NotificationsScreen> self, QPointer<NotificationRow> row);
    QWidget *buildEmptyView();

    QPointer<AppState> _appState;
    Clock _now;
    TopBar *_topBar;
    IconButton *_clearAll;
    QStackedWidget *_views;
    QScrollArea *_list;
    CrossPlatformRefresh *_refresher;
    QVBoxLayout *_rowLayout;
    QHash<QString, NotificationRow *> _rows; // by notification id
    QTimer _minuteTimer;
};

} // namespace quillane::ui
