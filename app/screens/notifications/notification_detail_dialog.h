#pragma once

#include "models/notification.h"
#include "screens/common/modal_dialog.h"
#include "screens/notifications/notification_presentation.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>

class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QScrollArea;

namespace quillane {
class AppState;
}

namespace quillane::ui {

class NotificationImage;

// The detail of one notification, as it was when opened: its message, its
// links as "Open link" chips, its first two images, its category and time.
// "Close" closes it; "Dismiss" dismisses the notification and closes the
// dialog once that has been recorded, or keeps it open and says why not.
// It opens inside the screen's window, as every dialog does.
class NotificationDetailDialog : public ModalDialog {
    Q_OBJECT
public:
    // screen: the notifications screen; window: the size the limits follow.
    NotificationDetailDialog(AppState &appState, AppNotification notification, const QSizeF &window, QWidget *screen);

    const AppNotification &notification() const { return _notification; }
    const notifications::DetailSizing &sizing() const { return _sizing; }
    QScrollArea *contentArea() const { return _content; }
    QList<QPushButton *> linkChips() const { return _chips; }
    QList<NotificationImage *> images() const { return _images; }
    QPushButton *closeButton() const { return _close; }
    QPushButton *dismissButton() const { return _dismiss; }

private:
    static QCoro::Task<> dismissNotification(QPointer<NotificationDetailDialog> self);

    QPointer<AppState> _appState;
    QPointer<QWidget> _screen;
    AppNotification _notification;
    notifications::DetailSizing _sizing;
    QNetworkAccessManager *_network;
    QScrollArea *_content;
    QList<QPushButton *> _chips;
    QList<NotificationImage *> _images;
    QPushButton *_close;
    QPushButton *_dismiss;
};

} // namespace quillane::ui
