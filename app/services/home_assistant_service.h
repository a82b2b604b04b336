#pragma once

#include "models/app_settings.h"
#include "models/hass_entity.h"
#include "services/channel_liveness.h"
#include "services/websocket_bounds.h"
#include "utils/completion.h"
#include "utils/ordered_json.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

class QNetworkReply;
class QWebSocket;

namespace quillane {

class EntityTextDecoder;

// The client of one Home Assistant server: one WebSocket channel (token
// authentication, "state_changed" events, commands matched to their results by
// id) and three REST requests (all states, a service call, a webhook post).
//
// Its two streams are the signals stateUpdates and connectionStatus. Both are
// delivered from the event loop after the step that produced them has
// finished, never inline, and end with streamsClosed when the client is
// disposed.
//
// Every request ends: a command fails when its channel ends, errors, is
// replaced or disconnected, when there is no open channel to send it on, or
// when its time limit passes. REST requests end too: at their time limit
// (however busy the server keeps them) and as soon as an answer grows past
// its size limit; a WebSocket message or frame past its size limit, a message
// that does not end in time, and more bytes waiting to be sent than the
// channel's bound close the channel. The token
// is sent only to its own server: REST requests follow redirects only within
// the same origin, and a token that holds CR, LF or another control character
// is refused before anything is sent. An address ending in "/" is used
// without it. Awaiters of requests that the destructor ends resume from the
// event loop, after it.
class HomeAssistantService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString temperatureUnit READ temperatureUnit NOTIFY temperatureUnitChanged)
public:
    struct Limits {
        std::chrono::milliseconds commandTimeout { 30000 };
        // The longest silence of a REST answer, and the whole time of every
        // REST request but the states list.
        std::chrono::milliseconds requestTimeout { 30000 };
        // The whole time of the states list.
        std::chrono::milliseconds statesTimeout { 60000 };
        // The largest states list (a home of 5,000 entities sends a few MB).
        qint64 statesBytes = 64 * 1024 * 1024;
        // The largest answer of a service call or a webhook.
        qint64 answerBytes = 4 * 1024 * 1024;
        // The largest WebSocket message, and frame (the registry lists of a
        // home of 15,000 entities are a few MB, a state change a few hundred KB).
        qint64 messageBytes = 16 * 1024 * 1024;
        // What may wait to be sent on the channel; the frames and time of one message.
        WebSocketBounds::Limits channel;
        // The handshake and "auth_ok" within one time limit; then a ping
        // every 30 s that must be answered within 15 s.
        ChannelLiveness::Timing liveness;
    };

    // The class's own connect and disconnect would hide QObject's.
    using QObject::connect;
    using QObject::disconnect;

    explicit HomeAssistantService(QObject *parent = nullptr);
    explicit HomeAssistantService(Limits limits, QObject *parent = nullptr);
    ~HomeAssistantService() override;

    // Opens a channel to the server's WebSocket API. Completes once the channel
    // is requested and its handlers attached; the handshake and authentication
    // follow through the handlers. Fails only for an address that cannot be
    // turned into a WebSocket address, and for a token holding a control
    // character (nothing is then sent).
    QCoro::Task<> connect(HomeAssistantConfig config);

    // Completes once the current channel is authenticated (at once when it
    // is). Fails when there is no channel, or when it ends, reports an error,
    // is refused or replaced, or is not authenticated within its time limit
    // (which closes it).
    QCoro::Task<> authentication();
    // Asks the home at once whether the authenticated channel still works: a
    // ping whose pong must come within its time limit, else the channel closes.
    void checkChannel();

    bool isConnected() const { return _isConnected; }
    int nextId() const { return _nextId; }
    qsizetype pendingRequestCount() const { return _pendingRequests.size(); }

    QCoro::Task<> callServiceWs(QString domain, QString service, json::OrderedObject serviceData);
    // A service call that answers (sent with "return_response": true, as
    // weather.get_forecasts must be); completes with the result's "response".
    QCoro::Task<QJsonValue> callServiceWithResponse(QString domain, QString service, json::OrderedObject serviceData);

    // The home's temperature unit ("°C" or "°F", from get_config's
    // unit_system.temperature, asked once on every authenticated connection);
    // "°F" until a server has told it. Kept while a new connection to the same
    // address asks again.
    QString temperatureUnit() const;
    QCoro::Task<QList<QJsonObject>> getPersistentNotifications();
    QCoro::Task<QJsonObject> processConversation(QString text);
    // Entity id to area name; never fails (an empty map and a log line instead).
    QCoro::Task<QHash<QString, QString>> getEntityAreaMap();

    QCoro::Task<QList<EntityPtr>> getStates(HomeAssistantConfig config);
    // Decodes an "/api/states" body (UTF-8 JSON) into entities in the body's order; throws AppError.
    static QList<EntityPtr> decodeStates(const QByteArray &body);
    QCoro::Task<> callService(
        HomeAssistantConfig config, QString domain, QString service, json::OrderedObject serviceData);
    // Never fails: problems are logged.
    QCoro::Task<> sendWebhook(HomeAssistantConfig config, QString webhookId, json::OrderedObject data);

    void disconnect();
    void dispose();
    bool isDisposed() const { return _disposed; }

Q_SIGNALS:
    void stateUpdates(quillane::EntityPtr entity);
    void connectionStatus(bool connected);
    void streamsClosed();
    void temperatureUnitChanged();

private:
    struct Channel;
    struct PendingRequest {
        Completion<QJsonValue> completion;
        quint64 channel = 0;
    };
    struct HttpResult {
        int status = 0;
        QByteArray body;
    };

    // Gives a command its id, records its completion and sends it.
    Completion<QJsonValue> _sendCommand(const json::OrderedObject &command);
    // Sends one object as JSON text on the current channel; without one, nothing.
    void _sendMessage(const json::OrderedObject &message);
    // Handles one message's UTF-8 text; an event's text is released once read.
    void _handleMessage(Channel *channel, QByteArray &message);
    void _handleResult(const QJsonObject &frame, quint64 channelId);
    void _handleEvent(const QJsonObject &frame);
    void publishState(EntityPtr entity);
    void fetchUnitSystem(quint64 channelId);
    void setTemperatureUnit(const QString &unit);

    void onChannelError(quint64 channelId);
    void onChannelEnded(quint64 channelId);
    void dropChannel(quint64 channelId, const QString &reason);
    // Closes a channel that has stopped working, as if the home had ended it.
    void closeDeadChannel(quint64 channelId, const QString &reason);
    void failAuthentication(Channel *channel, const QString &reason);
    void failPending(quint64 channelId, const QString &reason);
    void failPendingRequest(int id, const QString &reason);
    void emitConnectionStatus(bool connected);

    // The most one REST request may take: bytes of its answer, time in all.
    struct Bounds {
        qint64 bytes = 0;
        std::chrono::milliseconds time { 0 };
    };
    QCoro::Task<HttpResult> send(QNetworkRequest request, QByteArray verb, QByteArray body, Bounds bounds);
    Bounds answerBounds() const { return { _limits.answerBytes, _limits.requestTimeout }; }
    QNetworkRequest restRequest(const QString &address, const QString *token) const;

    Limits _limits;
    Channel *_channel = nullptr; // the current channel, or none
    QHash<quint64, Channel *> _channels; // every channel not yet ended, the current one included
    quint64 _nextChannelId = 1;
    int _nextId = 1;
    QHash<int, PendingRequest> _pendingRequests;
    bool _isConnected = false;
    QString _temperatureUnit; // empty: not told yet
    QString _unitServer; // the address whose unit system that is
    bool _disposed = false;
    QNetworkAccessManager *_network = nullptr;
    std::unique_ptr<EntityTextDecoder> _decoder;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace quillane

Q_DECLARE_METATYPE(quillane::EntityPtr)
