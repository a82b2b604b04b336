#pragma once

#include "models/notification.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace quillane {

// The most notifications the list holds.
inline constexpr qsizetype maxListedNotifications = 50;

// One pass's merge of the server's notification objects (in the server's
// order) into the list: each new one goes to the front; listed and dismissed
// ids are skipped (logged), an unreadable object is skipped and logged; the
// result holds at most maxListedNotifications. added: how many were new.
struct MergedNotifications {
    QList<AppNotification> notifications;
    int added = 0;
};
MergedNotifications mergeNotificationList(const QList<AppNotification> &current, const QList<QJsonObject> &objects,
    const std::function<bool(const QString &id)> &isDismissed);

} // namespace quillane
