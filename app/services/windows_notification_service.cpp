/*
 * Initialises the desktop's local notifications through the shared LocalNotifications object it is
 * given, with one app-wide instance reached through instance(). The flag is set only once the
 * awaited initialisation returns without throwing, so an exception is logged and leaves the flag
 * false, and a later call tries again.
 */
#include "windows_notification_service.h"

#include "utils/app_error.h"
#include "utils/logging.h"

namespace quillane {

WindowsNotificationService::WindowsNotificationService(std::shared_ptr<LocalNotifications> notifications)
    : _notifications(std::move(notifications))
{
}

WindowsNotificationService &WindowsNotificationService::instance()
{
    static WindowsNotificationService service;
    return service;
}

QCoro::Task<> WindowsNotificationService::initialize()
{
    // A completed initialisation is kept for the life of the object, so later calls return at
    // once.
    if (_initialized)
        co_return;
    try {
        LocalNotificationSettings settings;
        settings.androidIcon = QStringLiteral("@mipmap/ic_launcher");
        settings.linuxDefaultActionName = QStringLiteral("Open");
        QCoro::Task<bool> initializing = _notifications->initialize(settings, NotificationTapCallback());
        co_await std::move(initializing);
        _initialized = true;
        qCInfo(lcCore).noquote() << QStringLiteral("[WindowsNotification] Initialized");
    } catch (...) {
        qCWarning(lcCore).noquote() << QStringLiteral("[WindowsNotification] Error initializing: ")
                + errorText(std::current_exception());
    }
}

} // namespace quillane
