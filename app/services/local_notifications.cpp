/*
 * Provides the desktop build's local notifications: one process-wide instance whose initialisation
 * reports success without keeping the settings or tap callback, and which offers no notification
 * channels.
 */
#include "local_notifications.h"

namespace quillane {
namespace {

class DesktopLocalNotifications : public LocalNotifications {
public:
    QCoro::Task<bool> initialize(LocalNotificationSettings, NotificationTapCallback) override { co_return true; }
    NotificationChannels *channels() override { return nullptr; }
};

} // namespace

std::shared_ptr<LocalNotifications> LocalNotifications::desktop()
{
    static const std::shared_ptr<LocalNotifications> notifications = std::make_shared<DesktopLocalNotifications>();
    return notifications;
}

} // namespace quillane
