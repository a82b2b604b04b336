#include "notification_merge.h"

#include "utils/app_error.h"
#include "utils/logging.h"

#include <QSet>

namespace quillane {

MergedNotifications mergeNotificationList(const QList<AppNotification> &current, const QList<QJsonObject> &objects,
    const std::function<bool(const QString &id)> &isDismissed)
{
    MergedNotifications merge;
    QSet<QString> listed;
    listed.reserve(current.size() + objects.size());
    for (const AppNotification &notification : current)
        listed.insert(notification.id());
    merge.notifications = current;
    for (const QJsonObject &object : objects) {
        // The same id rule as the decoding, so what is listed or dismissed is recognised.
        const std::optional<QString> id = AppNotification::idOf(object);
        if (id && listed.contains(*id))
            continue;
        if (id && isDismissed && isDismissed(*id)) {
            logging::info(lcCore, QStringLiteral("[Notifications] Skipping dismissed notification: ") + *id);
            continue;
        }
        try {
            AppNotification notification = AppNotification::fromJson(object);
            listed.insert(notification.id());
            merge.notifications.prepend(std::move(notification));
            ++merge.added;
        } catch (...) {
            logging::warning(lcCore,
                QStringLiteral("[Notifications] Skipping a notification that cannot be read: ")
                    + errorText(std::current_exception()));
        }
    }
    if (merge.notifications.size() > maxListedNotifications)
        merge.notifications.remove(maxListedNotifications, merge.notifications.size() - maxListedNotifications);
    return merge;
}

} // namespace quillane
