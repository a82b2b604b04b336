#pragma once

#include "models/notification.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace quillane {

// The home's notifications, newest first, at most maxListedNotifications
// (notification_merge.h): a refresh pass merges the server's list in, a
// dismissal removes one, clearing empties it.
class NotificationList {
public:
    const QList<AppNotification> &all() const { return _notifications; }
    QStringList ids() const;

    // Replaces the list as a whole (logout, seeding).
    void replaceAll(QList<AppNotification> notifications) { _notifications = std::move(notifications); }
    // One refresh pass over the server's objects (in its order); dismissed ids
    // are skipped. How many were new; changed tells whether the list changed.
    int merge(
        const QList<QJsonObject> &objects, const std::function<bool(const QString &id)> &isDismissed, bool &changed);
    // Removes every notification with this id.
    void remove(const QString &id);
    void clear() { _notifications.clear(); }

private:
    QList<AppNotification> _notifications;
};

} // namespace quillane
