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
// result holds the maxListedNotifications newest (keepNewest), so with more
// at the server the same ones stay from pass to pass. added: how many new
// ones were kept.
struct MergedNotifications {
    QList<AppNotification> notifications;
    int added = 0;
};
MergedNotifications mergeNotificationList(const QList<AppNotification> &current, const QList<QJsonObject> &objects,
    const std::function<bool(const QString &id)> &isDismissed);
// Cuts a merged list (its new ones first, then the listedBefore ones held
// before) to the maxListedNotifications newest by creation time, ties going
// to the one the server (objects, in its order) lists later; the order stays.
void keepNewest(MergedNotifications &merge, const QList<QJsonObject> &objects, qsizetype listedBefore);

} // namespace quillane
