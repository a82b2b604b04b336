/*
 * Connects the application to a Home Assistant server in two ways: a WebSocket channel and plain
 * REST requests. On the channel, the server's "auth_required" is answered with the token,
 * "auth_ok" starts a subscription to state_changed events, and numbered commands wait in
 * _pendingRequests until a "result" frame with their id arrives. Each Channel is kept in _channels
 * by id, and _channel is the current one. Errors, ends, replacement, liveness failures and
 * destruction all fail that channel's authentication waiters and pending commands before it is
 * freed. REST calls are built by restRequest and sent through send, which follows same-origin
 * redirects under one deadline; _alive and _disposed let coroutines and queued signals notice that
 * the service is gone.
 */
#include "home_assistant_service.h"

#include "models/entity_text_decoder.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/http_safety.h"
#include "utils/logging.h"
#include "utils/reply_finished.h"
#include "utils/weather_utils.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cmath>
#include <limits>
#include <optional>

namespace quillane {

// Owned by the service, which deletes it itself in onChannelEnded, dropChannel or the destructor.
// Only the current channel is _channel; the others in _channels are ones still closing.
struct HomeAssistantService::Channel {
    // Taken from _nextChannelId. Lambdas and timers capture this id rather than the pointer and
    // look it up again in _channels, so a channel that has already been freed simply reads as
    // absent.
    quint64 id = 0;
    QWebSocket *socket = nullptr;
    QString token; // the token of the connect call that opened this channel
    // Set once, by onChannelEnded or dropChannel. An error followed by a disconnected signal would
    // otherwise end the same channel twice.
    bool ended = false;
    // While this is non-zero, even small messages are queued behind the deferred ones, so frames
    // are still handled in the order they arrived.
    int deferred = 0; // messages waiting on the event queue to be read
    // False once a newer connect has taken over: the end of this channel then
    // says nothing about the connection.
    bool announcesEnd = true;
    // Closes the channel through closeDeadChannel when its check fails. It is told of auth_ok, and
    // checkChannel asks it to check only while the channel is authenticated.
    std::unique_ptr<ChannelLiveness> liveness;
    // The callers of authentication() waiting for this channel's "auth_ok".
    QList<Completion<bool>> authWaiters;
};

namespace {

// The failure text for everything still waiting when the service is destroyed: authentication
// waiters, pending commands and send coroutines that resume afterwards.
const QString clientClosed = QStringLiteral("Home Assistant client was closed");
// Messages larger than this are read after their signal (see connect).
constexpr qsizetype deferredMessageBytes = 256 * 1024;

// A command holding only its "type". _sendCommand later puts the "id" member ahead of it.
json::OrderedObject commandOfType(const QString &type)
{
    json::OrderedObject command;
    command.insert(QStringLiteral("type"), type);
    return command;
}

// For example, ("light", "turn_on", data) gives
// {"type":"call_service","domain":"light","service":"turn_on","service_data":data}.
json::OrderedObject serviceCommand(const QString &domain, const QString &service, const json::OrderedObject &data)
{
    json::OrderedObject command = commandOfType(QStringLiteral("call_service"));
    command.insert(QStringLiteral("domain"), domain);
    command.insert(QStringLiteral("service"), service);
    command.insert(QStringLiteral("service_data"), data);
    return command;
}

// The server's address as every request uses it: one trailing "/" dropped, so
// that the WebSocket and REST paths are the same ("/api/websocket", never
// "//api/websocket", which the server does not know).
QString serverAddress(const QString &url)
{
    // Only a "/" after the host: "http://" stays what it is, an address without one.
    const qsizetype authority = url.indexOf(QLatin1String("://"));
    if (url.endsWith(QLatin1Char('/')) && authority >= 0 && url.size() - 1 > authority + 3)
        return url.chopped(1);
    return url;
}

// Unreserved characters pass unchanged, so "turn_on" stays "turn_on", while "a/b" becomes "a%2Fb"
// and stays a single path segment.
QString restPathSegment(const QString &segment)
{
    // Keeps ordinary names unchanged; a "/", "?" or "#" inside a name cannot
    // change which resource is addressed.
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// The text form of a registry value: text as is, numbers in decimal, none for
// an absent or null value. Containers are of the wrong kind.
std::optional<QString> registryText(const QJsonValue &value)
{
    // Registry ids and names come back as strings here. An array or object throws, and
    // getEntityAreaMap's catch turns that into an empty map.
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        return jsonValueText(value);
    default:
        throw AppError::exception(QStringLiteral("Unexpected registry value: ") + jsonValueText(value));
    }
}

// The JSON of a response as UTF-8 bytes, read in the charset its content type names.
QByteArray utf8Body(const QByteArray &contentType, const QByteArray &body)
{
    // From "application/json; charset=ISO-8859-1" this takes "ISO-8859-1", cuts it at any ";",
    // trims it and strips quotes; the body is then decoded in that charset and encoded again as
    // UTF-8. toLower keeps the length of ASCII bytes, so the index also fits the original header.
    const int at = contentType.toLower().indexOf("charset=");
    if (at < 0)
        return body;
    QByteArray charset = contentType.mid(at + 8).trimmed();
    const int end = charset.indexOf(';');
    if (end >= 0)
        charset.truncate(end);
    charset = charset.trimmed();
    // Handles a quoted name such as charset="utf-8". The size check keeps a lone quote from being
    // stripped.
    if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
        charset = charset.mid(1, charset.size() - 2);
    const QByteArray lower = charset.toLower();
    if (lower == "utf-8" || lower == "utf8")
        return body;
    // A charset that QStringDecoder does not know leaves the body as it was received.
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return body;
    const QString text = decoder(body);
    return text.toUtf8();
}

// Why a channel failed, as its authentication waiters and pending commands
// hear it: a refused upgrade (a reverse proxy that does not pass WebSockets
// on answers 400) is named as such.
QString channelErrorText(const QString &errorString)
{
    // "... status code: 502 (Bad Gateway)" becomes "The server refused the WebSocket connection:
    // HTTP 502 (Bad Gateway)". Errors from outside the handshake only get the "WebSocket error: "
    // prefix.
    const QString refused = QStringLiteral("The server refused the WebSocket connection: ");
    static const QRegularExpression status(QStringLiteral("status code: (\\d+) \\(([^)]*)\\)"));
    const QRegularExpressionMatch match = status.match(errorString);
    if (match.hasMatch())
        return refused + QStringLiteral("HTTP ") + match.captured(1) + QStringLiteral(" (") + match.captured(2)
            + QLatin1Char(')');
    const QLatin1String handshake("processHandshake: ");
    const qsizetype at = errorString.indexOf(handshake);
    if (at < 0)
        return QStringLiteral("WebSocket error: ") + errorString;
    // Qt names every status but one: a 400 that offers no other version.
    if (errorString.contains(QLatin1String("Unknown error condition")))
        return refused + QStringLiteral("HTTP 400 (Bad Request)");
    return refused + errorString.mid(at + handshake.size());
}

// Throws with `what` at the start of the message. The document that is returned may be of any JSON
// kind, so callers check its shape themselves.
QJsonDocument parseJson(const QByteArray &bytes, const QString &what)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError::exception(what + QStringLiteral(" is not valid JSON: ") + error.errorString());
    return document;
}

} // namespace

HomeAssistantService::HomeAssistantService(QObject *parent)
    : HomeAssistantService(Limits {}, parent)
{
}

// _network has this service as parent, so the destructor can still find and abort its replies.
// _decoder serves the WebSocket frames only; decodeStates has its own decoder.
HomeAssistantService::HomeAssistantService(Limits limits, QObject *parent)
    : QObject(parent)
    , _limits(limits)
    , _network(new QNetworkAccessManager(this))
    , _decoder(std::make_unique<EntityTextDecoder>())
{
    // stateUpdates carries an EntityPtr through a queued call, which needs the type registered
    // with Qt's meta-type system.
    qRegisterMetaType<EntityPtr>();
}

HomeAssistantService::~HomeAssistantService()
{
    *_alive = false;
    // Set before any waiter is failed, so that nothing woken during destruction can queue a status
    // signal or a state.
    _disposed = true;
    // Signals are disconnected before abort so that no handler of this service runs while it is
    // being destroyed. The socket is deleted at once rather than later.
    for (Channel *channel : std::as_const(_channels)) {
        failAuthentication(channel, clientClosed);
        QObject::disconnect(channel->socket, nullptr, this, nullptr);
        channel->socket->abort();
        delete channel->socket;
        delete channel;
    }
    _channels.clear();
    _channel = nullptr;
    // The map is emptied before any completion fails, so a caller resumed by a failure cannot
    // change the map while the loop walks it.
    const auto pending = std::exchange(_pendingRequests, {});
    for (const PendingRequest &request : pending)
        Completion<QJsonValue>(request.completion).fail(std::make_exception_ptr(AppError::exception(clientClosed)));
    // Requests still on their way end now; their coroutines see that the client is gone.
    const auto replies = _network->findChildren<QNetworkReply *>();
    // Aborting finishes each reply. send's coroutine then finds *alive false and throws
    // clientClosed instead of touching the service.
    for (QNetworkReply *reply : replies)
        reply->abort();
}

// ---------------------------------------------------------------------------
// WebSocket channel

QCoro::Task<> HomeAssistantService::connect(HomeAssistantConfig config)
{
    // Returns only once the channel is authenticated. A channel that is still opening does not
    // count, so a second connect replaces it.
    if (_isConnected) {
        qCInfo(lcHa).noquote() << QStringLiteral("Already connected to Home Assistant WebSocket");
        co_return;
    }
    // Every failure here is logged, reported as connectionStatus(false) and rethrown to the
    // caller.
    try {
        QString address = serverAddress(config.url);
        // The scheme in any case, as QUrl reads it ("HTTP://" too).
        const qsizetype http = address.indexOf(QLatin1String("http"), 0, Qt::CaseInsensitive);
        if (http >= 0)
            address.replace(http, 4, QStringLiteral("ws"));
        address += QStringLiteral("/api/websocket");
        const QUrl url(address, QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || url.host().isEmpty())
            throw AppError::exception(QStringLiteral("Invalid WebSocket address: ") + address);
        // The token goes into the authentication frame; one that could not go
        // into a header could not be meant for this server either.
        http::checkHeaderValue(QStringLiteral("Authorization"), config.token);

        logging::addSecret(config.token);
        // Another server's unit system says nothing about this one.
        if (serverAddress(config.url) != _unitServer) {
            _unitServer = serverAddress(config.url);
            setTemperatureUnit(QString());
        }
        // At most one channel: an earlier one that is still opening or was
        // refused is closed, and channels still closing go quiet.
        for (Channel *older : std::as_const(_channels))
            older->announcesEnd = false;
        // The current channel goes at once and fails its waiters and commands with "replaced".
        // Because every older channel was made quiet just above, none of their later ends can
        // report false after this new channel.
        if (_channel)
            dropChannel(_channel->id, QStringLiteral("WebSocket connection replaced"));

        auto *channel = new Channel;
        channel->id = _nextChannelId++;
        channel->token = config.token;
        // The socket has the service as parent. It is kept only through the Channel, which frees
        // it.
        channel->socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        // Qt's own bounds are 2 GiB: a message past ours closes the channel.
        channel->socket->setMaxAllowedIncomingMessageSize(quint64(_limits.messageBytes));
        channel->socket->setMaxAllowedIncomingFrameSize(quint64(_limits.messageBytes));
        // The channel is registered before any signal is connected, so the handlers' lookups by id
        // find it.
        _channels.insert(channel->id, channel);
        _channel = channel;

        const quint64 id = channel->id;
        channel->liveness = std::make_unique<ChannelLiveness>(
            channel->socket, _limits.liveness, [this, id](const QString &reason) { closeDeadChannel(id, reason); });
        QObject::connect(channel->socket, &QWebSocket::textMessageReceived, this, [this, id](const QString &message) {
            // Messages can still arrive for a socket whose channel has been removed but which is
            // not yet deleted; they are ignored.
            Channel *ch = _channels.value(id);
            if (!ch)
                return;
            QByteArray utf8 = message.toUtf8();
            // A big message is read once Qt has let go of its UTF-16 form
            // (twice its size), after this signal: it is then held as UTF-8
            // and its parse alone. The messages after it wait their turn.
            if (ch->deferred == 0 && utf8.size() <= deferredMessageBytes) {
                _handleMessage(ch, utf8);
                return;
            }
            ++ch->deferred;
            QMetaObject::invokeMethod(
                this,
                [this, id, utf8 = std::move(utf8)]() mutable {
                    // If the channel ended while the message waited, the message is dropped.
                    // deferred is lowered before handling so that the count stays right even if
                    // handling throws.
                    if (Channel *later = _channels.value(id)) {
                        --later->deferred;
                        _handleMessage(later, utf8);
                    }
                },
                Qt::QueuedConnection);
        });
        // The server speaks JSON text, so binary frames are only logged.
        QObject::connect(channel->socket, &QWebSocket::binaryMessageReceived, this, [](const QByteArray &) {
            qCWarning(lcHa).noquote() << QStringLiteral("Error handling WebSocket message: ")
                    + AppError::exception(QStringLiteral("the message is not text")).text();
        });
        // Errors only have an effect for the current channel's status; onChannelError still fails
        // the waiters and commands of whichever channel failed.
        QObject::connect(channel->socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, id](QAbstractSocket::SocketError) { onChannelError(id); });
        // The end is handled after the current event, so that an error reported
        // together with it (a refused connection) is told first.
        QObject::connect(channel->socket, &QWebSocket::disconnected, this,
            [this, id]() { QTimer::singleShot(0, this, [this, id]() { onChannelEnded(id); }); });
        // open() only starts the handshake. The service counts as connected only after "auth_ok"
        // arrives in _handleMessage.
        channel->socket->open(QNetworkRequest(url));
        // Created with the socket and the channel limits; no pointer to it is kept in this
        // service.
        new WebSocketBounds(channel->socket, _limits.channel);
        qCInfo(lcHa).noquote() << QStringLiteral("WebSocket connection established");
    } catch (...) {
        const QString text = errorText(std::current_exception());
        qCWarning(lcHa).noquote() << QStringLiteral("Error connecting to WebSocket: ") + text;
        _isConnected = false;
        emitConnectionStatus(false);
        throw;
    }
}

void HomeAssistantService::onChannelError(quint64 channelId)
{
    Channel *channel = _channels.value(channelId);
    if (!channel || channel->ended)
        return;
    // The raw Qt text goes to the log; waiters and commands get the translated text from
    // channelErrorText.
    qCWarning(lcHa).noquote() << QStringLiteral("WebSocket error: ") + channel->socket->errorString();
    const QString reason = channelErrorText(channel->socket->errorString());
    failAuthentication(channel, reason);
    failPending(channelId, reason);
    if (channel == _channel) {
        _isConnected = false;
        emitConnectionStatus(false);
    }
    // A connection that never opened may end without a disconnected signal.
    QTimer::singleShot(0, this, [this, channelId]() {
        // Runs one event-loop turn later. A socket that is unconnected by then and has no handled
        // end is ended here, because a connection that never opened may not emit disconnected.
        Channel *ch = _channels.value(channelId);
        if (ch && !ch->ended && ch->socket->state() == QAbstractSocket::UnconnectedState)
            onChannelEnded(channelId);
    });
}

void HomeAssistantService::onChannelEnded(quint64 channelId)
{
    Channel *channel = _channels.value(channelId);
    if (!channel || channel->ended)
        return;
    // Marked first, so a later error or a second disconnected finds the channel ended and returns.
    channel->ended = true;
    // Qt ends a message or frame past the bound with this code.
    if (channel->socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        qCWarning(lcHa).noquote() << QStringLiteral("WebSocket message larger than ") + sizeText(_limits.messageBytes)
                + QStringLiteral(": connection closed (") + channel->socket->closeReason() + QLatin1Char(')');
    qCInfo(lcHa).noquote() << QStringLiteral("WebSocket connection closed");
    // For a channel that has already authenticated, authWaiters is empty, so this text only
    // reaches callers still waiting.
    failAuthentication(channel, QStringLiteral("The WebSocket connection closed before it was authenticated"));
    failPending(channelId, QStringLiteral("WebSocket connection closed"));
    // The end of an older channel leaves _channel and _isConnected untouched.
    if (channel == _channel) {
        _isConnected = false;
        _channel = nullptr;
    }
    // Replaced channels, and all channels after dispose, end without a status signal.
    if (channel->announcesEnd)
        emitConnectionStatus(false);
    _channels.remove(channelId);
    // deleteLater is used because this may run inside one of the socket's own signals.
    channel->socket->deleteLater();
    delete channel;
}

// Unlike disconnect, this frees the channel now. Its signals are cut before abort, so
// onChannelEnded never runs for it and its end is never announced.
void HomeAssistantService::dropChannel(quint64 channelId, const QString &reason)
{
    Channel *channel = _channels.value(channelId);
    if (!channel)
        return;
    channel->announcesEnd = false;
    if (channel == _channel) {
        _channel = nullptr;
        _isConnected = false;
    }
    failAuthentication(channel, reason);
    failPending(channelId, reason);
    channel->ended = true;
    _channels.remove(channelId);
    QObject::disconnect(channel->socket, nullptr, this, nullptr);
    channel->socket->abort();
    channel->socket->deleteLater();
    delete channel;
}

// Called by the channel's liveness check. The signals are cut before abort, so the abort's own
// error or disconnected cannot re-enter. onChannelEnded then frees the channel, finds nothing left
// to fail, and still announces the end if announcesEnd is set.
void HomeAssistantService::closeDeadChannel(quint64 channelId, const QString &reason)
{
    Channel *channel = _channels.value(channelId);
    if (!channel || channel->ended)
        return;
    qCWarning(lcHa).noquote() << reason + QStringLiteral(": connection closed");
    failAuthentication(channel, reason);
    failPending(channelId, reason);
    QObject::disconnect(channel->socket, nullptr, this, nullptr);
    channel->socket->abort();
    onChannelEnded(channelId);
}

void HomeAssistantService::failAuthentication(Channel *channel, const QString &reason)
{
    // The list is taken out first, so a waiter added while failing is not walked here.
    for (Completion<bool> &waiter : std::exchange(channel->authWaiters, {}))
        waiter.fail(std::make_exception_ptr(AppError::exception(reason)));
}

// Waits on the channel that is current at the call. auth_ok completes the wait; auth_invalid, an
// error, the end, replacement, disconnect or destruction fails it with their reason.
QCoro::Task<> HomeAssistantService::authentication()
{
    if (_isConnected && _channel)
        co_return;
    if (!_channel || _channel->ended)
        throw AppError::exception(QStringLiteral("Not connected to Home Assistant WebSocket"));
    Completion<bool> authenticated;
    _channel->authWaiters.append(authenticated);
    co_await authenticated;
}

// Does nothing before auth_ok or without a channel.
void HomeAssistantService::checkChannel()
{
    if (_channel && _isConnected)
        _channel->liveness->check();
}

void HomeAssistantService::failPending(quint64 channelId, const QString &reason)
{
    // Ids are collected first because failPendingRequest erases entries from the map that is being
    // walked.
    QList<int> ids;
    for (auto it = _pendingRequests.cbegin(); it != _pendingRequests.cend(); ++it)
        if (it->channel == channelId)
            ids << it.key();
    for (int id : std::as_const(ids))
        failPendingRequest(id, reason);
}

void HomeAssistantService::failPendingRequest(int id, const QString &reason)
{
    auto it = _pendingRequests.find(id);
    if (it == _pendingRequests.end())
        return;
    Completion<QJsonValue> completion = it->completion;
    // Erased before failing, so a resumed caller no longer finds the command. A timeout or result
    // for the same id later finds nothing and returns.
    _pendingRequests.erase(it);
    completion.fail(std::make_exception_ptr(AppError::exception(reason)));
}

void HomeAssistantService::emitConnectionStatus(bool connected)
{
    // Nothing is announced after dispose or destruction. The signal is queued, so listeners hear
    // it only after the current call returns.
    if (_disposed)
        return;
    QMetaObject::invokeMethod(
        this, [this, connected]() { Q_EMIT connectionStatus(connected); }, Qt::QueuedConnection);
}

void HomeAssistantService::disconnect()
{
    if (Channel *channel = _channel) {
        // _channel is cleared at once, but the channel stays in _channels until its close
        // completes; then onChannelEnded frees it.
        _channel = nullptr;
        failAuthentication(channel, QStringLiteral("WebSocket disconnected"));
        failPending(channel->id, QStringLiteral("WebSocket disconnected"));
        // close() is a graceful close. Its end is still announced as a second false unless dispose
        // has made the channel quiet.
        channel->socket->close();
        const quint64 channelId = channel->id;
        // Catches a socket that reaches UnconnectedState without a disconnected signal, such as
        // one that was never connected.
        QTimer::singleShot(0, this, [this, channelId]() {
            Channel *ch = _channels.value(channelId);
            if (ch && !ch->ended && ch->socket->state() == QAbstractSocket::UnconnectedState)
                onChannelEnded(channelId);
        });
    }
    _isConnected = false;
    // Sent even when there was no channel at all.
    emitConnectionStatus(false);
}

void HomeAssistantService::dispose()
{
    // A second call does nothing, so streamsClosed is sent only once.
    if (_disposed)
        return;
    // The streams close right after disconnect's own false: the channel's end,
    // whenever it comes, is not announced.
    for (Channel *channel : std::as_const(_channels))
        channel->announcesEnd = false;
    // _disposed is still false here, so disconnect's own false is sent. _disposed is set right
    // after, so streamsClosed follows that false and nothing comes after it.
    disconnect();
    _disposed = true;
    QMetaObject::invokeMethod(
        this, [this]() { Q_EMIT streamsClosed(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Frames

Completion<QJsonValue> HomeAssistantService::_sendCommand(const json::OrderedObject &command)
{
    // The id is taken before the connection check, so a refused command still uses up an id.
    const int id = _nextId++;
    Completion<QJsonValue> completion;
    // Callers get a completion that has already failed, and their co_await throws.
    if (!_channel || _channel->ended || _channel->socket->state() != QAbstractSocket::ConnectedState) {
        completion.fail(
            std::make_exception_ptr(AppError::exception(QStringLiteral("Not connected to Home Assistant WebSocket"))));
        return completion;
    }
    json::OrderedObject frame;
    frame.insert(QStringLiteral("id"), id);
    // "id" comes first and the command's members follow in order, for example
    // {"id":5,"type":"get_config"}.
    for (const auto &[key, value] : command.members())
        frame.insert(key, value);
    // The channel id is stored so that only that channel's result can answer the command, and
    // failPending for that channel fails it.
    _pendingRequests.insert(id, PendingRequest { completion, _channel->id });
    // If no result comes within commandTimeout, the command fails. If it was answered, the id is
    // gone and the timer does nothing. The timer is tied to this service, so it does not fire
    // after destruction.
    QTimer::singleShot(_limits.commandTimeout, this, [this, id]() {
        failPendingRequest(id, QStringLiteral("No answer from Home Assistant to command ") + QString::number(id));
    });
    _sendMessage(frame);
    return completion;
}

void HomeAssistantService::_sendMessage(const json::OrderedObject &message)
{
    // Always goes to the current channel. Without one, the message is silently dropped.
    if (!_channel || _channel->ended)
        return;
    _channel->socket->sendTextMessage(QString::fromUtf8(message.toJsonText()));
}

void HomeAssistantService::_handleMessage(Channel *channel, QByteArray &message)
{
    try {
        // Frames of a channel that is no longer the current one change nothing:
        // above all, its "auth_required" never sends a token anywhere.
        const bool current = channel == _channel;
        // Events, nearly every frame, are decoded straight from their text;
        // everything else the Qt way.
        EntityPtr newState;
        // The decoder is given the current flag. Event frames from an older channel are consumed
        // but never published, and newState may remain empty.
        if (_decoder->decodeFrame(message, current, newState) == EntityTextDecoder::Frame::event) {
            if (current && newState)
                publishState(std::move(newState));
            return;
        }
        // Results, authentication frames and events that the decoder did not take all go through
        // Qt's parser.
        const QJsonDocument document = parseJson(message, QStringLiteral("The WebSocket message"));
        if (!document.isObject())
            throw AppError::exception(QStringLiteral("The WebSocket message is not a JSON object"));
        const QJsonObject frame = document.object();
        const QString type = frame.value(QLatin1String("type")).toString();
        if (type == QLatin1String("auth_required")) {
            if (current) {
                // Each channel answers with the token of the connect call that opened it.
                _sendMessage(json::OrderedObject { { QStringLiteral("type"), QStringLiteral("auth") },
                    { QStringLiteral("access_token"), channel->token } });
            }
        } else if (type == QLatin1String("auth_ok")) {
            if (current) {
                qCInfo(lcHa).noquote() << QStringLiteral("WebSocket authenticated");
                // Order of steps: status true, liveness told, waiters released, then the
                // state_changed subscription and the unit system request.
                _isConnected = true;
                emitConnectionStatus(true);
                channel->liveness->authenticated();
                for (Completion<bool> &waiter : std::exchange(channel->authWaiters, {}))
                    waiter.complete(true);
                // The subscription's completion is not awaited. Its result later settles the
                // pending entry, or the timeout removes it.
                _sendCommand(json::OrderedObject { { QStringLiteral("type"), QStringLiteral("subscribe_events") },
                    { QStringLiteral("event_type"), QStringLiteral("state_changed") } });
                fetchUnitSystem(channel->id);
            }
        } else if (type == QLatin1String("auth_invalid")) {
            if (current) {
                qCWarning(lcHa).noquote() << QStringLiteral("WebSocket authentication failed");
                _isConnected = false;
                emitConnectionStatus(false);
                // The channel stays open here; only its status and its waiters fail.
                failAuthentication(channel, QStringLiteral("WebSocket authentication failed"));
            }
        } else if (type == QLatin1String("result")) {
            // Results from any channel come here; _handleResult accepts one only when both its id
            // and its channel match.
            _handleResult(frame, channel->id);
        } else if (type == QLatin1String("event")) {
            if (current)
                _handleEvent(frame);
        }
    } catch (...) {
        // A bad frame is only logged, and the channel goes on with the next one.
        qCWarning(lcHa).noquote() << QStringLiteral("Error handling WebSocket message: ")
                + errorText(std::current_exception());
    }
}

void HomeAssistantService::_handleResult(const QJsonObject &frame, quint64 channelId)
{
    const QJsonValue idValue = frame.value(QLatin1String("id"));
    // A result without an id, or with a null id, belongs to no command and is ignored.
    if (idValue.isUndefined() || idValue.isNull())
        return;
    // A value that is not a number reads as 0.5 and fails the integer test. For example, id 3.5 or
    // "3" throws, while 0, -2 or 3e10 pass here and are ignored below.
    const double number = idValue.toDouble(0.5);
    if (!idValue.isDouble() || number != std::floor(number) || !std::isfinite(number))
        throw AppError::exception(QStringLiteral("The result id is not an integer: ") + jsonValueText(idValue));
    // An integer that no command can have (below 1, past the ids given) is no pending command's.
    if (number < 1 || number > std::numeric_limits<int>::max())
        return;
    const int id = static_cast<int>(number);
    // Only the channel a command went out on answers it.
    auto it = _pendingRequests.find(id);
    if (it == _pendingRequests.end() || it->channel != channelId)
        return;
    Completion<QJsonValue> completion = it->completion;
    _pendingRequests.erase(it);
    // Only a success member that is exactly true counts as success. A success without a result
    // completes with null.
    if (frame.value(QLatin1String("success")) == QJsonValue(true)) {
        const QJsonValue result = frame.value(QLatin1String("result"));
        completion.complete(result.isUndefined() ? QJsonValue(QJsonValue::Null) : result);
        return;
    }
    const QJsonValue error = frame.value(QLatin1String("error"));
    // A failure without an error member fails as "Unknown error"; otherwise AppError::value
    // carries the server's error value.
    if (error.isUndefined() || error.isNull())
        completion.fail(std::make_exception_ptr(AppError::plain(QStringLiteral("Unknown error"))));
    else
        completion.fail(std::make_exception_ptr(AppError::value(error)));
}

void HomeAssistantService::_handleEvent(const QJsonObject &frame)
{
    // Reached only for "event" frames that decodeFrame did not take as events, and only for the
    // current channel.
    const QJsonValue event = frame.value(QLatin1String("event"));
    if (!event.isObject())
        throw AppError::exception(QStringLiteral("The event frame has no event object"));
    const QJsonObject eventObject = event.toObject();
    if (eventObject.value(QLatin1String("event_type")).toString() != QLatin1String("state_changed"))
        return;
    const QJsonValue data = eventObject.value(QLatin1String("data"));
    if (!data.isObject())
        throw AppError::exception(QStringLiteral("The state_changed event has no data object"));
    const QJsonValue newState = data.toObject().value(QLatin1String("new_state"));
    // A null new_state, which marks a removed entity, publishes nothing.
    if (newState.isUndefined() || newState.isNull())
        return;
    if (!newState.isObject())
        throw AppError::exception(QStringLiteral("The new state is not an object"));
    publishState(HassEntity::fromJson(newState.toObject()));
}

QString HomeAssistantService::temperatureUnit() const
{
    return _temperatureUnit.isEmpty() ? fallbackTemperatureUnit.toString() : _temperatureUnit;
}

void HomeAssistantService::setTemperatureUnit(const QString &unit)
{
    if (unit == _temperatureUnit)
        return;
    // A signal goes out only when the visible unit changes. Clearing an unknown unit keeps the
    // fallback and stays silent, and so does setting a unit equal to the fallback.
    const QString before = temperatureUnit();
    _temperatureUnit = unit;
    if (temperatureUnit() != before)
        Q_EMIT temperatureUnitChanged();
}

void HomeAssistantService::fetchUnitSystem(quint64 channelId)
{
    // The command is sent now; only the reading of its answer runs detached.
    Completion<QJsonValue> reply = _sendCommand(commandOfType(QStringLiteral("get_config")));
    const auto read
        = [](QPointer<HomeAssistantService> self, Completion<QJsonValue> reply, quint64 channelId) -> QCoro::Task<> {
        QString unit;
        try {
            const QJsonValue config = co_await reply;
            // Missing keys read as an empty string, which then leads to the warning below.
            unit = config.toObject()
                       .value(QLatin1String("unit_system"))
                       .toObject()
                       .value(QLatin1String("temperature"))
                       .toString();
        } catch (...) {
            // A channel that was closed or replaced meanwhile has said why already.
            if (self && self->_channel && self->_channel->id == channelId)
                qCWarning(lcHa).noquote()
                    << QStringLiteral("Could not read the home's unit system: ") + errorText(std::current_exception());
            co_return;
        }
        // An answer for a channel that a newer one has replaced changes nothing.
        if (!self || !self->_channel || self->_channel->id != channelId)
            co_return;
        if (unit.isEmpty())
            qCWarning(lcHa).noquote() << QStringLiteral("The home's configuration names no temperature unit");
        else
            self->setTemperatureUnit(unit);
    };
    runDetached(read(this, reply, channelId), QStringLiteral("[HomeAssistant] Unit system"));
}

void HomeAssistantService::publishState(EntityPtr entity)
{
    if (_disposed)
        return;
    // Queued, so stateUpdates always reaches listeners after the current frame has been handled.
    QMetaObject::invokeMethod(
        this, [this, entity = std::move(entity)]() { Q_EMIT stateUpdates(entity); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Commands

QCoro::Task<> HomeAssistantService::callServiceWs(QString domain, QString service, json::OrderedObject serviceData)
{
    // The server's result is discarded; only a failure reaches the caller.
    Completion<QJsonValue> reply = _sendCommand(serviceCommand(domain, service, serviceData));
    co_await reply;
}

QCoro::Task<QJsonValue> HomeAssistantService::callServiceWithResponse(
    QString domain, QString service, json::OrderedObject serviceData)
{
    json::OrderedObject command = serviceCommand(domain, service, serviceData);
    // The caller gets the result's "response" member, which is Undefined if the server sent none.
    command.insert(QStringLiteral("return_response"), true);
    Completion<QJsonValue> reply = _sendCommand(command);
    const QJsonValue result = co_await reply;
    if (!result.isObject())
        throw AppError::exception(QStringLiteral("The service result is not an object"));
    co_return result.toObject().value(QLatin1String("response"));
}

QCoro::Task<QList<QJsonObject>> HomeAssistantService::getPersistentNotifications()
{
    Completion<QJsonValue> reply = _sendCommand(commandOfType(QStringLiteral("persistent_notification/get")));
    const QJsonValue result = co_await reply;
    if (!result.isArray())
        throw AppError::exception(QStringLiteral("The notifications result is not a list"));
    QList<QJsonObject> notifications;
    const QJsonArray list = result.toArray();
    notifications.reserve(list.size());
    // Elements that are not objects are skipped without an error.
    for (const QJsonValue &element : list) {
        if (element.isObject())
            notifications << element.toObject();
    }
    co_return notifications;
}

QCoro::Task<QJsonObject> HomeAssistantService::processConversation(QString text)
{
    json::OrderedObject command = commandOfType(QStringLiteral("conversation/process"));
    command.insert(QStringLiteral("text"), text);
    Completion<QJsonValue> reply = _sendCommand(command);
    const QJsonValue result = co_await reply;
    if (!result.isObject())
        throw AppError::exception(QStringLiteral("The conversation result is not an object"));
    co_return result.toObject();
}

QCoro::Task<QHash<QString, QString>> HomeAssistantService::getEntityAreaMap()
{
    // Every way out of this method gives an empty map rather than an error.
    if (!_isConnected) {
        qCWarning(lcHa).noquote() << QStringLiteral("Not connected to WebSocket, cannot fetch registries");
        co_return {};
    }
    // The three registries are requested one after another. After each wait, the method checks
    // that the service still exists before it calls _sendCommand again.
    const std::shared_ptr<bool> alive = _alive;
    try {
        Completion<QJsonValue> areasReply = _sendCommand(commandOfType(QStringLiteral("config/area_registry/list")));
        const QJsonValue areas = co_await areasReply;
        if (!*alive)
            co_return {};
        Completion<QJsonValue> devicesReply
            = _sendCommand(commandOfType(QStringLiteral("config/device_registry/list")));
        const QJsonValue devices = co_await devicesReply;
        if (!*alive)
            co_return {};
        Completion<QJsonValue> entitiesReply
            = _sendCommand(commandOfType(QStringLiteral("config/entity_registry/list")));
        const QJsonValue entities = co_await entitiesReply;
        // The third wait needs no check, because from here on only local values are used.
        if (areas.isNull() || devices.isNull() || entities.isNull()) {
            qCWarning(lcHa).noquote() << QStringLiteral("One or more registries returned null");
            co_return {};
        }
        const auto objects = [](const QJsonValue &list) {
            QList<QJsonObject> result;
            for (const QJsonValue &element : list.toArray()) // a value that is not a list reads as empty
                if (element.isObject())
                    result << element.toObject();
            return result;
        };

        // Devices: device key ("id", else "device_id") to area key; areas: area key
        // ("area_id", else "id") to name. A later entry with the same key wins.
        const auto keyed
            = [&](const QJsonValue &list, QLatin1String key, QLatin1String fallbackKey, QLatin1String valueKey) {
                  QHash<QString, QString> result;
                  for (const QJsonObject &entry : objects(list)) {
                      // Device {"id":null,"device_id":"d1","area_id":"a1"} gives d1 → a1, and area
                      // {"area_id":"a1","name":"Kitchen"} gives a1 → Kitchen.
                      std::optional<QString> id = registryText(entry.value(key)); // null reads as absent
                      if (!id)
                          id = registryText(entry.value(fallbackKey));
                      const auto value = registryText(entry.value(valueKey));
                      if (id && value)
                          result.insert(*id, *value);
                  }
                  return result;
              };
        const QHash<QString, QString> deviceArea
            = keyed(devices, QLatin1String("id"), QLatin1String("device_id"), QLatin1String("area_id"));
        const QHash<QString, QString> areaName
            = keyed(areas, QLatin1String("area_id"), QLatin1String("id"), QLatin1String("name"));
        QHash<QString, QString> map;
        for (const QJsonObject &entry : objects(entities)) {
            const auto entityId = registryText(entry.value(QLatin1String("entity_id")));
            if (!entityId)
                continue;
            // An entity's own area_id wins. Entity
            // {"entity_id":"light.x","area_id":null,"device_id":"d1"} falls back to the device's
            // a1 and maps to Kitchen. Entities with no area, or with an area that has no name, are
            // left out.
            std::optional<QString> areaKey = registryText(entry.value(QLatin1String("area_id")));
            if (!areaKey) {
                if (const auto deviceId = registryText(entry.value(QLatin1String("device_id")))) {
                    const auto found = deviceArea.constFind(*deviceId);
                    if (found != deviceArea.cend())
                        areaKey = *found;
                }
            }
            if (!areaKey)
                continue;
            const auto name = areaName.constFind(*areaKey);
            if (name == areaName.cend())
                continue;
            map.insert(*entityId, *name);
        }
        qCInfo(lcHa).noquote() << QStringLiteral("Fetched area map for ") + QString::number(map.size())
                + QStringLiteral(" entities");
        co_return map;
    } catch (...) {
        qCWarning(lcHa).noquote() << QStringLiteral("Error fetching entity area map via WebSocket: ")
                + errorText(std::current_exception());
    }
    co_return {};
}

// ---------------------------------------------------------------------------
// REST

namespace {

// Redirects a request follows within its server.
constexpr int maxRedirects = 10;

// Where a redirect answer sends the request, when that is the same server
// (scheme, host and port); none for any other answer. Neither the token nor a
// webhook's data (the computer's position) goes to another origin.
std::optional<QUrl> sameOriginRedirect(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only these five codes count as redirects; every other answer is returned as it is.
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    const QUrl from = reply->url();
    const QUrl to = from.resolved(QUrl::fromEncoded(reply->rawHeader("Location"), QUrl::StrictMode));
    if (!to.isValid() || to.scheme() != from.scheme() || to.host() != from.host()
        || to.port(from.scheme() == QLatin1String("https") ? 443 : 80)
            != from.port(from.scheme() == QLatin1String("https") ? 443 : 80))
        return std::nullopt;
    return to;
}

} // namespace

QNetworkRequest HomeAssistantService::restRequest(const QString &address, const QString *token) const
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw AppError::exception(QStringLiteral("Unsupported Home Assistant address: ") + address);
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    // Webhooks pass no token and so carry no Authorization header.
    if (token) {
        logging::addSecret(*token);
        http::checkHeaderValue(QStringLiteral("Authorization"), *token);
        request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token->toUtf8());
    }
    // send() follows redirects itself, within the server only: when Qt
    // follows a 307 of a request with a body, it at times sends the first
    // request once more and ends the answer of the second with "Unknown error".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt aborts a transfer that moves no data for this long; the total limit comes from send's own
    // bounds.
    request.setTransferTimeout(int(_limits.requestTimeout.count()));
    return request;
}

QCoro::Task<HomeAssistantService::HttpResult> HomeAssistantService::send(
    QNetworkRequest request, QByteArray verb, QByteArray body, Bounds bounds)
{
    const std::shared_ptr<bool> alive = _alive;
    // One limit for the request with its redirects.
    const QDeadlineTimer deadline(bounds.time);
    // The deadline covers the whole chain. With a 10 s limit and a first hop of 4 s, the next hop
    // gets 6 s, and once the time is spent each further hop gets 0.
    for (int redirects = 0;; ++redirects) {
        QNetworkReply *reply
            = verb == "GET" ? _network->get(request) : _network->sendCustomRequest(request, verb, body);
        const ReplyGuard guard(reply);
        limitReplySize(reply, bounds.bytes);
        limitReplyTime(reply, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
        Completion<bool> finished = replyFinished(reply);
        co_await finished;
        // Checked before the reply is touched: the service or the reply may be gone by the time
        // the coroutine resumes.
        if (!*alive || guard.isGone())
            throw AppError::exception(clientClosed);
        HttpResult result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means no HTTP answer at all, for example a refused connection or a DNS
        // failure.
        if (!status.isValid())
            throw AppError::exception(replyFailure(reply));
        result.status = status.toInt();
        const QByteArray received = replyBody(reply);
        // A failed reply with a non-2xx status still returns its status and body, and the caller
        // decides what to do.
        if (replyFailed(reply) && result.status >= 200 && result.status < 300) {
            // The status arrived but the body did not (a connection closed
            // mid-body, a time limit, a body past its size limit).
            throw AppError::exception(replyFailure(reply));
        }
        const std::optional<QUrl> next = sameOriginRedirect(reply);
        if (!next) {
            result.body = utf8Body(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), received);
            co_return result;
        }
        // redirects counts the redirects already followed. Ten are followed; an eleventh redirect
        // answer throws.
        if (redirects == maxRedirects)
            throw AppError::exception(QStringLiteral("Too many redirects"));
        // 307 and 308 repeat the request as it was; the others fetch the new address.
        if (result.status != 307 && result.status != 308) {
            // 301, 302 and 303 continue as a GET without a body.
            verb = "GET";
            body.clear();
        }
        request.setUrl(*next);
    }
}

QList<EntityPtr> HomeAssistantService::decodeStates(const QByteArray &body)
{
    // Straight from the text; what simdjson does not read, Qt's parser decides.
    static EntityTextDecoder decoder; // its buffers are kept for the next body
    // An empty optional means the fast decoder did not read the body, and Qt's parser then
    // decides. Unlike the notification list, any element that is not an object throws here.
    if (std::optional<QList<EntityPtr>> entities = decoder.decodeStates(body))
        return std::move(*entities);
    const QJsonDocument document = parseJson(body, QStringLiteral("The states body"));
    if (!document.isArray())
        throw AppError::exception(QStringLiteral("The states body is not a list"));
    const QJsonArray states = document.array();
    QList<EntityPtr> entities;
    entities.reserve(states.size());
    for (const QJsonValue &state : states) {
        if (!state.isObject())
            throw AppError::exception(QStringLiteral("A state in the states body is not an object"));
        entities << HassEntity::fromJson(state.toObject());
    }
    return entities;
}

QCoro::Task<QList<EntityPtr>> HomeAssistantService::getStates(HomeAssistantConfig config)
{
    QList<EntityPtr> entities;
    std::exception_ptr failure;
    try {
        QNetworkRequest request = restRequest(serverAddress(config.url) + QStringLiteral("/api/states"), &config.token);
        const HttpResult response
            = co_await send(std::move(request), "GET", {}, { _limits.statesBytes, _limits.statesTimeout });
        // Any status but 200 fails, with the status number in the message.
        if (response.status != 200)
            throw AppError::exception(QStringLiteral("Failed to fetch states: ") + QString::number(response.status));
        entities = decodeStates(response.body);
    } catch (...) {
        failure = std::current_exception();
    }
    // Every failure, including a bad status or a bad body, reaches the caller with the prefix
    // "Error fetching states: ".
    if (failure)
        throw AppError::exception(QStringLiteral("Error fetching states: ") + errorText(failure));
    co_return entities;
}

QCoro::Task<> HomeAssistantService::callService(
    HomeAssistantConfig config, QString domain, QString service, json::OrderedObject serviceData)
{
    std::exception_ptr failure;
    try {
        // domain and service are each encoded as one segment, so neither can change the path.
        const QString address = serverAddress(config.url) + QStringLiteral("/api/services/") + restPathSegment(domain)
            + QLatin1Char('/') + restPathSegment(service);
        QNetworkRequest request = restRequest(address, &config.token);
        const HttpResult response = co_await send(std::move(request), "POST", serviceData.toJsonText(), answerBounds());
        // Both 200 and 201 count as success; any other status fails with its number.
        if (response.status != 200 && response.status != 201)
            throw AppError::exception(QStringLiteral("Service call failed: ") + QString::number(response.status));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw AppError::exception(QStringLiteral("Error calling service: ") + errorText(failure));
}

QCoro::Task<> HomeAssistantService::sendWebhook(HomeAssistantConfig config, QString webhookId, json::OrderedObject data)
{
    try {
        const QString address
            = serverAddress(config.url) + QStringLiteral("/api/webhook/") + restPathSegment(webhookId);
        // Webhooks are sent without a token; their URL itself names the hook.
        QNetworkRequest request = restRequest(address, nullptr);
        const HttpResult response = co_await send(std::move(request), "POST", data.toJsonText(), answerBounds());
        // A failed webhook is only logged with its body, and never thrown to the caller.
        if (response.status != 200 && response.status != 201) {
            qCWarning(lcHa).noquote() << QStringLiteral("Webhook call failed: ") + QString::number(response.status);
            qCWarning(lcHa).noquote() << QStringLiteral("Response: ") + QString::fromUtf8(response.body);
        }
    } catch (...) {
        qCWarning(lcHa).noquote() << QStringLiteral("Error sending webhook: ") + errorText(std::current_exception());
    }
}

} // namespace quillane
