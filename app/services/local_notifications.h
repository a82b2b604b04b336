#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillane {

// The per-platform settings local notifications are initialised with.
// Windows takes none.
struct LocalNotificationSettings {
    QString androidIcon;
    QString linuxDefaultActionName;
    bool appleRequestAlert = true;
    bool appleRequestBadge = true;
    bool appleRequestSound = true;
};

// Called with the payload a tapped notification carries (none when it carries none).
using NotificationTapCallback = std::function<void(std::optional<QString> payload)>;

// The notification channels of a platform that has them (Android).
class NotificationChannels {
public:
    virtual ~NotificationChannels() = default;
    virtual QCoro::Task<> createChannels() = 0;
};

// The platform's local notifications. Desktop builds show none: initialising
// them reports success, keeps no tap callback and nothing is ever shown.
class LocalNotifications {
public:
    virtual ~LocalNotifications() = default;

    // True when the platform accepted the settings.
    virtual QCoro::Task<bool> initialize(LocalNotificationSettings settings, NotificationTapCallback onTap) = 0;
    // The channel API of this platform, or none.
    virtual NotificationChannels *channels() = 0;

    // The local notifications of this desktop build, shared by the process.
    static std::shared_ptr<LocalNotifications> desktop();
};

} // namespace quillane
