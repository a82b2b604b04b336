#pragma once

#include "home_assistant_service.h"
#include "local_notifications.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace quillane {

class NotificationPreferencesService;
class WindowsNotificationService;

// Sets up the notification preferences, the local notifications and the
// desktop notifications, and carries out a tapped notification: open its link
// or call the Home Assistant service it names.
//
// A tap payload is a JSON object with "url" (text), or "service" ("domain.service")
// with an optional "service_data" object. On this desktop build no tap ever
// arrives: the local notifications keep no callback.
class NotificationHandlerService {
public:
    NotificationHandlerService(std::shared_ptr<LocalNotifications> notifications,
        NotificationPreferencesService &preferences, WindowsNotificationService &windowsNotifications);
    NotificationHandlerService(const NotificationHandlerService &) = delete;
    NotificationHandlerService &operator=(const NotificationHandlerService &) = delete;

    // The one handler of the process, on the shared services.
    static NotificationHandlerService &instance();

    // The application's one connected Home Assistant client; a tapped
    // notification's service is called through it. The application state hands it over.
    void setHomeAssistantService(HomeAssistantService *client) { _client = client; }
    HomeAssistantService *homeAssistantService() const { return _client; }

    // Every failure is logged, except a failure to obtain the preferences
    // store, which passes out.
    QCoro::Task<> initializeHandlers();

    // The tap callback: decodes the payload and handles it. Never fails.
    void onNotificationTapped(std::optional<QString> payload);
    // Never fails.
    QCoro::Task<> handleNotificationTap(QJsonObject payload);

private:
    QCoro::Task<> setUpLocalNotifications();
    QCoro::Task<> createNotificationChannels();
    QCoro::Task<> executeService(QString serviceText, QJsonValue serviceData);

    std::shared_ptr<LocalNotifications> _notifications;
    NotificationPreferencesService &_preferences;
    WindowsNotificationService &_windowsNotifications;
    QPointer<HomeAssistantService> _client;
};

} // namespace quillane
