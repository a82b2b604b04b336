/*
 * Sets up notification delivery and turns notification taps into actions. initializeHandlers runs
 * in a fixed order: notification preferences, then local notifications and their channels, then
 * Windows notifications. Only a failure of the preferences step passes out; the others are logged.
 * A tapped payload is parsed as a JSON object and handled without being awaited. A "url" is only
 * logged. Otherwise a "service" text of the form domain.service is called through the Home
 * Assistant client with its "service_data".
 */
#include "notification_handler_service.h"

#include "home_assistant_service.h"
#include "notification_preferences_service.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/logging.h"
#include "windows_notification_service.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace quillane {
namespace {

// Shared by parse failures and by the detached tap task, so both kinds of tap error log under the
// same prefix.
const QString tapErrorPrefix = QStringLiteral("[NotificationHandler] Error handling notification tap");

// A key holding JSON null counts as absent, so {"url": null, "service": "light.toggle"} takes the
// service branch.
bool isPresent(const QJsonObject &object, const QString &key)
{
    return object.contains(key) && !object.value(key).isNull();
}

} // namespace

NotificationHandlerService::NotificationHandlerService(std::shared_ptr<LocalNotifications> notifications,
    NotificationPreferencesService &preferences, WindowsNotificationService &windowsNotifications)
    : _notifications(std::move(notifications))
    , _preferences(preferences)
    , _windowsNotifications(windowsNotifications)
{
}

NotificationHandlerService &NotificationHandlerService::instance()
{
    static NotificationHandlerService service(LocalNotifications::desktop(), NotificationPreferencesService::instance(),
        WindowsNotificationService::instance());
    return service;
}

QCoro::Task<> NotificationHandlerService::initializeHandlers()
{
    QCoro::Task<> preferences = _preferences.initialize();
    // Not inside a try: a failure here ends initializeHandlers before any notification is set up.
    co_await std::move(preferences);

    QCoro::Task<> local = setUpLocalNotifications();
    co_await std::move(local);

    try {
        QCoro::Task<> windows = _windowsNotifications.initialize();
        co_await std::move(windows);
        logging::info(lcCore, QStringLiteral("[NotificationHandler] Windows notifications initialized"));
    } catch (...) {
        logging::warning(lcCore,
            QStringLiteral("[NotificationHandler] Error initializing Windows notifications: ")
                + errorText(std::current_exception()));
    }
    logging::info(lcCore, QStringLiteral("[NotificationHandler] Initialization complete"));
}

QCoro::Task<> NotificationHandlerService::setUpLocalNotifications()
{
    bool initialized = false;
    try {
        LocalNotificationSettings settings;
        settings.androidIcon = QStringLiteral("@mipmap/ic_launcher");
        settings.linuxDefaultActionName = QStringLiteral("Open notification");
        QCoro::Task<bool> initializing = _notifications->initialize(
            settings, [this](std::optional<QString> payload) { onNotificationTapped(std::move(payload)); });
        initialized = co_await std::move(initializing);
        // A false result ends set-up without creating channels, and is not treated as an error.
        if (!initialized) {
            logging::info(
                lcCore, QStringLiteral("[NotificationHandler] Local notifications initialization returned: false"));
            co_return;
        }
        logging::info(lcCore, QStringLiteral("[NotificationHandler] Local notifications initialized successfully"));
    } catch (...) {
        logging::warning(lcCore,
            QStringLiteral("[NotificationHandler] Error setting up local notifications: ")
                + errorText(std::current_exception()));
        co_return;
    }
    // Reached only when initialization returned true; createNotificationChannels catches its own
    // errors.
    QCoro::Task<> channels = createNotificationChannels();
    co_await std::move(channels);
}

QCoro::Task<> NotificationHandlerService::createNotificationChannels()
{
    try {
        // A null channels() means there are no channels to create; the success line is still
        // logged.
        if (NotificationChannels *channels = _notifications->channels()) {
            QCoro::Task<> creating = channels->createChannels();
            co_await std::move(creating);
        }
        logging::info(lcCore, QStringLiteral("[NotificationHandler] Android notification channels created"));
    } catch (...) {
        logging::warning(lcCore,
            QStringLiteral("[NotificationHandler] Error creating notification channels: ")
                + errorText(std::current_exception()));
    }
}

void NotificationHandlerService::onNotificationTapped(std::optional<QString> payload)
{
    // Taps without a payload do nothing.
    if (!payload)
        return;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload->toUtf8(), &parseError);
    // Both unparsable text and valid JSON that is not an object, such as "[1]", are logged and
    // dropped.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError
            ? QStringLiteral("Invalid JSON payload: ") + parseError.errorString()
            : QStringLiteral("The payload is not a JSON object");
        logging::warning(lcCore, tapErrorPrefix + QStringLiteral(": ") + AppError::exception(reason).text());
        return;
    }
    // Started without being awaited; tapErrorPrefix is handed over for its failures.
    runDetached(handleNotificationTap(document.object()), tapErrorPrefix);
}

QCoro::Task<> NotificationHandlerService::handleNotificationTap(QJsonObject payload)
{
    logging::info(lcCore, QStringLiteral("[NotificationHandler] Notification tapped: ") + jsonValueText(payload));
    // A url takes precedence: when it is present, any service in the same payload is not called.
    if (isPresent(payload, QStringLiteral("url"))) {
        logging::info(lcCore,
            QStringLiteral("[NotificationHandler] Navigate to: ")
                + jsonValueText(payload.value(QStringLiteral("url"))));
        co_return;
    }
    if (isPresent(payload, QStringLiteral("service"))) {
        const QString service = jsonValueText(payload.value(QStringLiteral("service")));
        const QJsonValue serviceData = payload.value(QStringLiteral("service_data"));
        QCoro::Task<> executing = executeService(service, serviceData);
        co_await std::move(executing);
    }
}

QCoro::Task<> NotificationHandlerService::executeService(QString serviceText, QJsonValue serviceData)
{
    // Needs exactly one dot: "light.turn_on" gives light and turn_on, while "light" or "a.b.c" are
    // rejected; ".x" passes with an empty domain.
    const QStringList parts = serviceText.split(QLatin1Char('.'));
    if (parts.size() != 2) {
        logging::warning(lcCore, QStringLiteral("[NotificationHandler] Invalid service format: ") + serviceText);
        co_return;
    }
    const QString domain = parts.at(0);
    const QString service = parts.at(1);
    try {
        logging::info(
            lcCore, QStringLiteral("[NotificationHandler] Executing service: ") + domain + QLatin1Char('.') + service);
        // A missing or null service_data becomes an empty object through toObject(); an array,
        // number or string is an error.
        if (!serviceData.isUndefined() && !serviceData.isNull() && !serviceData.isObject())
            throw AppError::exception(QStringLiteral("service_data is not an object: ") + jsonValueText(serviceData));
        if (!_client)
            throw AppError::exception(QStringLiteral("No Home Assistant client"));
        const json::OrderedObject data = json::OrderedObject::fromQJsonObject(serviceData.toObject());
        QCoro::Task<> call = _client->callServiceWs(domain, service, data);
        co_await std::move(call);
        logging::info(lcCore, QStringLiteral("[NotificationHandler] Service executed successfully"));
    } catch (...) {
        logging::warning(lcCore,
            QStringLiteral("[NotificationHandler] Error executing service: ") + errorText(std::current_exception()));
    }
}

} // namespace quillane
