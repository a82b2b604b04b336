#pragma once

#include "models/app_settings.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace quillane {

class NotificationHandlerService;

// A push message as the messaging client delivers it.
struct PushMessage {
    std::optional<QString> notificationTitle; // the title of its notification part, if any
};

// The push-messaging front. This desktop build has no push messaging: it sets
// up the notification handler, keeps the Home Assistant configuration it is
// given until it is unregistered and says that messaging is not supported.
// Nothing is sent to the server.
class MessagingService {
public:
    explicit MessagingService(NotificationHandlerService &handler);
    MessagingService(const MessagingService &) = delete;
    MessagingService &operator=(const MessagingService &) = delete;

    static MessagingService &instance();

    // Never fails.
    QCoro::Task<> initialize();
    // Keeps the configuration; completes at once. Never fails.
    QCoro::Task<> registerWithHomeAssistant(HomeAssistantConfig config);
    // Drops the kept configuration. Never fails.
    QCoro::Task<> unregisterFromHomeAssistant(std::optional<HomeAssistantConfig> config = std::nullopt);

    const std::optional<HomeAssistantConfig> &homeAssistantConfig() const { return _config; }

private:
    NotificationHandlerService &_handler;
    std::optional<HomeAssistantConfig> _config;
};

// The entry point for push messages received in the background: one log line.
// Nothing on this build registers or calls it.
void firebaseMessagingBackgroundHandler(const PushMessage &message);

} // namespace quillane
