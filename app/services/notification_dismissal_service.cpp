/*
 * Records dismissals in the preferences store: a boolean per notification id and the clear-all
 * time in epoch milliseconds. isDismissed looks only at the per-id key, so comparing a
 * notification with the clear-all time is left to whoever reads allDismissedAtKey.
 */
#include "notification_dismissal_service.h"

#include "services/preferences_store.h"

namespace quillane {

NotificationDismissalService::NotificationDismissalService(PreferencesStore &preferences, Clock now)
    : _preferences(preferences)
    , _now(now ? std::move(now) : Clock([]() { return QDateTime::currentDateTimeUtc(); }))
{
}

QCoro::Task<std::unique_ptr<NotificationDismissalService>> NotificationDismissalService::initialize()
{
    return initialize(PreferencesStore::shared());
}

QCoro::Task<std::unique_ptr<NotificationDismissalService>> NotificationDismissalService::initialize(
    PreferencesStore &preferences)
{
    // The result is discarded; the call is made only so that the store is loaded here and a read
    // failure surfaces from initialize.
    preferences.contains(QString()); // reads the store now, not at the first dismissal check
    co_return std::make_unique<NotificationDismissalService>(preferences);
}

QCoro::Task<> NotificationDismissalService::dismissNotification(QString id)
{
    _preferences.setBool(dismissedKeyPrefix + id, true);
    co_return;
}

QCoro::Task<> NotificationDismissalService::dismissNotifications(QStringList ids)
{
    for (const QString &id : ids)
        _preferences.setBool(dismissedKeyPrefix + id, true);
    co_return;
}

QCoro::Task<> NotificationDismissalService::dismissAll()
{
    // Stored as a JSON number, which is a double; epoch milliseconds stay exact there up to 2^53.
    _preferences.setValue(allDismissedAtKey, QJsonValue(double(_now().toMSecsSinceEpoch())));
    co_return;
}

bool NotificationDismissalService::isDismissed(const QString &id) const
{
    const QJsonValue value = _preferences.value(dismissedKeyPrefix + id);
    // A missing key or a value that is not a boolean counts as not dismissed.
    return value.isBool() && value.toBool();
}

} // namespace quillane
