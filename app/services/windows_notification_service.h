#pragma once

#include "local_notifications.h"

#include <QCoroTask>

#include <memory>

namespace quillane {

// Initialises the local notifications for the desktop once. Never fails: a
// failure is logged and the next initialise tries again.
class WindowsNotificationService {
public:
    explicit WindowsNotificationService(
        std::shared_ptr<LocalNotifications> notifications = LocalNotifications::desktop());
    WindowsNotificationService(const WindowsNotificationService &) = delete;
    WindowsNotificationService &operator=(const WindowsNotificationService &) = delete;

    static WindowsNotificationService &instance();

    QCoro::Task<> initialize();
    bool isInitialized() const { return _initialized; }

private:
    std::shared_ptr<LocalNotifications> _notifications;
    bool _initialized = false;
};

} // namespace quillane
