#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillane {

class PreferencesStore;

// Remembers on this computer which Home Assistant notifications the user has
// dismissed, so that they do not come back with the next fetch. Nothing is
// sent to the server. Keys: "notification_dismissed_<id>" = true per
// notification, and "notifications_all_dismissed_at" = the time of the last
// clear-all in milliseconds since the epoch. The keys are never removed.
class NotificationDismissalService {
public:
    static constexpr QLatin1String dismissedKeyPrefix { "notification_dismissed_" };
    static constexpr QLatin1String allDismissedAtKey { "notifications_all_dismissed_at" };

    using Clock = std::function<QDateTime()>;

    explicit NotificationDismissalService(PreferencesStore &preferences, Clock now = {});

    // A new service on the application's shared preferences store (read once
    // here). Fails when the store cannot be read.
    static QCoro::Task<std::unique_ptr<NotificationDismissalService>> initialize();
    static QCoro::Task<std::unique_ptr<NotificationDismissalService>> initialize(PreferencesStore &preferences);

    // Each write is on disk when the call completes; a failed write throws.
    QCoro::Task<> dismissNotification(QString id);
    // One write after the other, in list order.
    QCoro::Task<> dismissNotifications(QStringList ids);
    QCoro::Task<> dismissAll();

    // Whether the store holds true for this id; reads the in-memory copy.
    bool isDismissed(const QString &id) const;

private:
    PreferencesStore &_preferences;
    Clock _now;
};

} // namespace quillane
