#pragma once

#include "models/hass_entity.h"
#include "utils/ordered_json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillane {

// The link to a paired watch: whether the platform supports one, whether a
// watch is paired, the application context handed to the watch (replaced as
// a whole) and the messages the watch sends.
class WatchLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<bool> isSupported() = 0;
    virtual QCoro::Task<bool> isPaired() = 0;
    virtual QCoro::Task<> updateApplicationContext(json::OrderedObject context) = 0;

    // The link of this desktop build: it has no native side, so its support
    // query fails and nothing reaches a watch.
    static std::unique_ptr<WatchLink> desktop();

Q_SIGNALS:
    void messageReceived(const QJsonObject &message);
};

// What the watch's requests need from the application state.
struct WatchRequestHandlers {
    // The watch asked for fresh data.
    std::function<void()> requestUpdate;
    // The watch asked for a service call on one entity (a toggle, or the
    // service it named). Failures are the handler's to report.
    std::function<QCoro::Task<>(QString domain, QString service, json::OrderedObject serviceData)> callService;
};

// Keeps a paired watch informed (the Home Assistant address and token, the
// favourite ids and the favourite entities as one application context) and
// carries out its requests. On this desktop build it stays inactive: every
// sync ends in "Watch not activated, skipping sync" (the application state
// asks for none on a favourite's state change while it is inactive).
class WatchConnectivityManager : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit WatchConnectivityManager(
        std::unique_ptr<WatchLink> link = WatchLink::desktop(), Clock now = {}, QObject *parent = nullptr);

    static WatchConnectivityManager &instance();

    // Installs the handlers, then activates the link when it is supported and
    // listens to its messages. Never fails (errors are logged).
    QCoro::Task<> initialize(WatchRequestHandlers handlers = {});
    // Replaces the watch's application context. Never fails.
    QCoro::Task<> syncToWatch(QString accessToken, QList<json::OrderedObject> entities, QStringList favoriteEntityIds,
        QString homeAssistantUrl);
    // One message from the watch: "request_update", "toggle_entity" (with
    // "entity_id") or "call_service" (with "domain", "service", "entity_id" and
    // an optional "service_data" object). A toggle calls the entity's own
    // domain's "toggle"; a service call calls the named service with its data
    // and "entity_id".
    void handleWatchMessage(const QJsonObject &message);

    bool isActivated() const { return _isActivated; }
    bool isPaired() const { return _isPaired; }

    // The favourite entities as the watch gets them: in the order of
    // `entities`, each with "entity_id", "state", "attributes",
    // "last_changed", "last_updated".
    static QList<json::OrderedObject> favoriteEntityObjects(
        const QList<EntityPtr> &entities, const QStringList &favoriteEntityIds);

private:
    void callService(const QString &domain, const QString &service, json::OrderedObject serviceData);

    std::unique_ptr<WatchLink> _link;
    Clock _now;
    bool _isActivated = false;
    bool _isPaired = false;
    WatchRequestHandlers _handlers;
};

} // namespace quillane
