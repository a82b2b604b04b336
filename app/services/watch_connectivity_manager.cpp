/*
 * Bridges the application and a paired watch through a WatchLink: initialize stores the request
 * handlers, asks the link whether it is supported and paired, and only then listens for its
 * messages. syncToWatch pushes settings, favourite entities and a timestamp as the application
 * context, but only after a successful support check. Incoming messages are checked member by
 * member, then turned into calls of the stored handlers, with service calls run detached. Failures
 * of initialize and syncToWatch are logged, not passed on.
 */
#include "watch_connectivity_manager.h"

#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/logging.h"

#include <QPointer>

#include <optional>

namespace quillane {
namespace {

// The link on platforms without a watch: isSupported fails, so initialize logs the error and never
// activates; isPaired answers false and a context update fails.
class DesktopWatchLink : public WatchLink {
public:
    QCoro::Task<bool> isSupported() override
    {
        throw AppError::exception(QStringLiteral("No watch link on this platform"));
        co_return false;
    }
    QCoro::Task<bool> isPaired() override { co_return false; }
    QCoro::Task<> updateApplicationContext(json::OrderedObject) override
    {
        throw AppError::exception(QStringLiteral("No watch link on this platform"));
        co_return;
    }
};

// Reads an optional text member: false when it is present, not null and not a text.
bool readText(const QJsonObject &message, const QString &key, std::optional<QString> &out)
{
    // Absent and null both leave out unset and count as well formed.
    const QJsonValue value = message.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

std::unique_ptr<WatchLink> WatchLink::desktop()
{
    return std::make_unique<DesktopWatchLink>();
}

WatchConnectivityManager::WatchConnectivityManager(std::unique_ptr<WatchLink> link, Clock now, QObject *parent)
    : QObject(parent)
    , _link(std::move(link))
    , _now(now ? std::move(now) : Clock([]() { return QDateTime::currentDateTimeUtc(); }))
{
}

WatchConnectivityManager &WatchConnectivityManager::instance()
{
    // Never destroyed: its link is a Qt object that must not outlive the application object.
    static WatchConnectivityManager *manager = new WatchConnectivityManager;
    return *manager;
}

QCoro::Task<> WatchConnectivityManager::initialize(WatchRequestHandlers handlers)
{
    // Stored before any await, so a second initialize replaces the handlers even when it then
    // fails.
    _handlers = std::move(handlers);
    // The guard lets each resumption return without touching members when the manager was
    // destroyed during an await.
    QPointer<WatchConnectivityManager> self(this);
    try {
        QCoro::Task<bool> supportQuery = _link->isSupported();
        const bool supported = co_await std::move(supportQuery);
        if (!self)
            co_return;
        if (!supported) {
            logging::info(lcCore, QStringLiteral("Watch Connectivity not supported on this platform"));
            co_return;
        }
        // Set before the pairing query: a failing pairing query still leaves syncs enabled, with
        // _isPaired unchanged.
        _isActivated = true;
        QCoro::Task<bool> pairedQuery = _link->isPaired();
        const bool paired = co_await std::move(pairedQuery);
        if (!self)
            co_return;
        _isPaired = paired;
        logging::info(lcCore, QStringLiteral("Watch Connectivity initialized:"));
        logging::info(
            lcCore, QStringLiteral("  - Paired: ") + (paired ? QStringLiteral("true") : QStringLiteral("false")));
        // UniqueConnection keeps a repeated initialize from delivering each message twice.
        QObject::connect(_link.get(), &WatchLink::messageReceived, this, &WatchConnectivityManager::handleWatchMessage,
            Qt::UniqueConnection);
    } catch (...) {
        qCWarning(lcCore).noquote() << QStringLiteral("Error initializing Watch Connectivity: ")
                + errorText(std::current_exception());
    }
}

QCoro::Task<> WatchConnectivityManager::syncToWatch(
    QString accessToken, QList<json::OrderedObject> entities, QStringList favoriteEntityIds, QString homeAssistantUrl)
{
    // Before a successful support check nothing is sent and nothing fails.
    if (!_isActivated) {
        logging::info(lcCore, QStringLiteral("Watch not activated, skipping sync"));
        co_return;
    }
    try {
        json::OrderedObject settings;
        settings.insert(QStringLiteral("homeAssistantUrl"), homeAssistantUrl);
        settings.insert(QStringLiteral("accessToken"), accessToken);
        settings.insert(QStringLiteral("favoriteEntityIds"), json::stringArray(favoriteEntityIds));
        json::OrderedArray list;
        for (const json::OrderedObject &entity : std::as_const(entities))
            list.append(entity);
        json::OrderedObject context;
        context.insert(QStringLiteral("settings"), settings);
        context.insert(QStringLiteral("entities"), list);
        // Milliseconds since the epoch, taken from the injected clock.
        context.insert(QStringLiteral("timestamp"), _now().toMSecsSinceEpoch());
        QCoro::Task<> update = _link->updateApplicationContext(context);
        co_await std::move(update);
        logging::info(lcCore,
            QStringLiteral("Synced ") + QString::number(entities.size()) + QStringLiteral(" entities to Apple Watch"));
    } catch (...) {
        qCWarning(lcCore).noquote() << QStringLiteral("Error syncing to watch: ") + errorText(std::current_exception());
    }
}

void WatchConnectivityManager::handleWatchMessage(const QJsonObject &message)
{
    std::optional<QString> action, domain, service, entityId;
    const QJsonValue serviceData = message.value(QStringLiteral("service_data"));
    // Each optional member must be a text, and service_data an object, when present and not null;
    // the && chain stops at the first bad member.
    const bool wellFormed = readText(message, QStringLiteral("action"), action)
        && readText(message, QStringLiteral("domain"), domain) && readText(message, QStringLiteral("service"), service)
        && readText(message, QStringLiteral("entity_id"), entityId)
        && (serviceData.isUndefined() || serviceData.isNull() || serviceData.isObject());
    if (!wellFormed) {
        qCWarning(lcCore).noquote() << QStringLiteral("Rejected malformed message from watch: ")
                + jsonValueText(message);
        return;
    }
    // An absent action is logged as "null" and then matches no branch, so the message is dropped.
    logging::info(lcCore, QStringLiteral("Received message from watch: ") + action.value_or(QStringLiteral("null")));
    if (action == QStringLiteral("request_update")) {
        logging::info(lcCore, QStringLiteral("Watch requesting data update"));
        if (_handlers.requestUpdate)
            _handlers.requestUpdate();
    } else if (action == QStringLiteral("toggle_entity")) {
        // Without an entity there is nothing to toggle; the message is dropped without a log line.
        if (!entityId)
            return;
        logging::info(lcCore, QStringLiteral("Watch requesting toggle: ") + *entityId);
        json::OrderedObject data;
        data.insert(QStringLiteral("entity_id"), *entityId);
        // The domain is the text before the first dot: "light.kitchen" gives "light"; an id with
        // no dot is used whole as the domain.
        callService(entityId->section(QLatin1Char('.'), 0, 0), QStringLiteral("toggle"), data);
    } else if (action == QStringLiteral("call_service")) {
        if (!domain || !service || !entityId)
            return;
        logging::info(lcCore,
            QStringLiteral("Watch requesting service: ") + *domain + QLatin1Char('.') + *service
                + QStringLiteral(" for ") + *entityId);
        json::OrderedObject data;
        data.insert(QStringLiteral("entity_id"), *entityId);
        // toObject on an absent or null service_data gives an empty object, so only entity_id is
        // sent.
        const json::OrderedObject extra = json::OrderedObject::fromQJsonObject(serviceData.toObject());
        for (const auto &[key, value] : extra.members()) {
            // An entity_id inside service_data is skipped, so the message's own entity_id always
            // wins.
            if (key != QStringLiteral("entity_id"))
                data.insert(key, value);
        }
        callService(*domain, *service, data);
    }
}

void WatchConnectivityManager::callService(
    const QString &domain, const QString &service, json::OrderedObject serviceData)
{
    // Without a callService handler the request is dropped without a log line.
    if (!_handlers.callService)
        return;
    // The handler's task runs on its own; runDetached gets this text for its failure, which never
    // reaches the message handler.
    runDetached(
        _handlers.callService(domain, service, std::move(serviceData)), QStringLiteral("Error handling watch request"));
}

QList<json::OrderedObject> WatchConnectivityManager::favoriteEntityObjects(
    const QList<EntityPtr> &entities, const QStringList &favoriteEntityIds)
{
    // Keeps the order of entities, not of favoriteEntityIds; null entries and non-favourites are
    // skipped, and an entity listed twice in entities appears twice.
    QList<json::OrderedObject> objects;
    for (const EntityPtr &entity : entities) {
        if (!entity || !favoriteEntityIds.contains(entity->entityId()))
            continue;
        json::OrderedObject object;
        object.insert(QStringLiteral("entity_id"), entity->entityId());
        object.insert(QStringLiteral("state"), entity->state());
        object.insert(QStringLiteral("attributes"), QJsonValue(entity->attributes()));
        object.insert(QStringLiteral("last_changed"), entity->lastChanged());
        object.insert(QStringLiteral("last_updated"), entity->lastUpdated());
        objects << object;
    }
    return objects;
}

} // namespace quillane
