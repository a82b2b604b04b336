#include "notification_merge.h"

#include "utils/app_error.h"
#include "utils/logging.h"

#include <QHash>
#include <QSet>

#include <algorithm>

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
        keepNewest(merge, objects, current.size());
    return merge;
}

void keepNewest(MergedNotifications &merge, const QList<QJsonObject> &objects, qsizetype listedBefore)
{
    // Newest: the later creation time; at equal times the one the server
    // lists later; one the server no longer lists counts as the oldest of its
    // time. The order of the list itself stays as merged.
    QHash<QString, qsizetype> serverPosition;
    serverPosition.reserve(objects.size());
    for (qsizetype i = 0; i < objects.size(); ++i)
        if (const std::optional<QString> id = AppNotification::idOf(objects.at(i)))
            serverPosition.insert(*id, i);
    const QList<AppNotification> &list = merge.notifications;
    QList<qsizetype> byAge(list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        byAge[i] = i;
    std::stable_sort(byAge.begin(), byAge.end(), [&](qsizetype a, qsizetype b) {
        const qint64 timeA = list.at(a).timestamp().toMSecsSinceEpoch();
        const qint64 timeB = list.at(b).timestamp().toMSecsSinceEpoch();
        if (timeA != timeB)
            return timeA > timeB;
        return serverPosition.value(list.at(a).id(), -1) > serverPosition.value(list.at(b).id(), -1);
    });
    QList<bool> kept(list.size(), false);
    for (qsizetype i = 0; i < maxListedNotifications; ++i)
        kept[byAge.at(i)] = true;
    // The new ones are at the front, ahead of the listedBefore ones already held.
    const qsizetype newOnes = list.size() - listedBefore;
    QList<AppNotification> newest;
    newest.reserve(maxListedNotifications);
    int added = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!kept.at(i))
            continue;
        newest.append(list.at(i));
        if (i < newOnes)
            ++added;
    }
    merge.notifications = std::move(newest);
    merge.added = added;
}

} // namespace quillane
