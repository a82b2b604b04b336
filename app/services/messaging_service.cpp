#include "messaging_service.h"

#include "notification_handler_service.h"
#include "utils/app_error.h"
#include "utils/logging.h"

namespace quillane {
namespace {

void logNotSupported()
{
    qCInfo(lcCore).noquote() << QStringLiteral("[MessagingService] Messaging not supported on this platform");
}

} // namespace

MessagingService::MessagingService(NotificationHandlerService &handler)
    : _handler(handler)
{
}

MessagingService &MessagingService::instance()
{
    static MessagingService service(NotificationHandlerService::instance());
    return service;
}

QCoro::Task<> MessagingService::initialize()
{
    qCInfo(lcCore).noquote() << QStringLiteral("[MessagingService] Starting initialization...");
    try {
        QCoro::Task<> handlers = _handler.initializeHandlers();
        co_await std::move(handlers);
        qCInfo(lcCore).noquote() << QStringLiteral("[MessagingService] Notification handler initialized");
    } catch (...) {
        qCWarning(lcCore).noquote() << QStringLiteral("[MessagingService] Error initializing notification handler: ")
                + errorText(std::current_exception());
    }
    qCInfo(lcCore).noquote() << QStringLiteral("[MessagingService] Firebase Messaging not supported on this platform");
}

QCoro::Task<> MessagingService::registerWithHomeAssistant(HomeAssistantConfig config)
{
    _config = std::move(config);
    logNotSupported();
    co_return;
}

QCoro::Task<> MessagingService::unregisterFromHomeAssistant(std::optional<HomeAssistantConfig> config)
{
    // Nothing is sent, so there is nothing to unregister from; what matters is
    // that the configuration (and its token) of a home that was left is not
    // kept for the rest of the run.
    Q_UNUSED(config)
    _config.reset();
    logNotSupported();
    co_return;
}

void firebaseMessagingBackgroundHandler(const PushMessage &message)
{
    qCInfo(lcCore).noquote() << QStringLiteral("Handling background message: ")
            + message.notificationTitle.value_or(QStringLiteral("null"));
}

} // namespace quillane
