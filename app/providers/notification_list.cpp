/*
 * Holds the app's notifications in order and merges fresh server objects into them through
 * mergeNotificationList, which also skips dismissed ids.
 */
#include "notification_list.h"

#include "providers/notification_merge.h"

namespace quillane {

QStringList NotificationList::ids() const
{
    QStringList ids;
    ids.reserve(_notifications.size());
    for (const AppNotification &notification : _notifications)
        ids.append(notification.id());
    return ids;
}

int NotificationList::merge(
    const QList<QJsonObject> &objects, const std::function<bool(const QString &id)> &isDismissed, bool &changed)
{
    MergedNotifications merged = mergeNotificationList(_notifications, objects, isDismissed);
    // Equal size with nothing added counts as unchanged, and the merged list is then not kept.
    changed = merged.added > 0 || merged.notifications.size() != _notifications.size();
    if (changed)
        _notifications = std::move(merged.notifications);
    return merged.added;
}

void NotificationList::remove(const QString &id)
{
    // Removes every entry with this id; an unknown id removes nothing.
    _notifications.removeIf([&](const AppNotification &listed) { return listed.id() == id; });
}

} // namespace quillane
