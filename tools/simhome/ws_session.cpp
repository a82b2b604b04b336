/*
 * Runs one WebSocket client session against the simulated home. The constructor announces that
 * authentication is required. received parses each text frame, reports it through frameReceived,
 * then routes it to authenticate until the session is authenticated and to command after. command
 * validates id and type, enforces increasing ids, and handles ping and event subscriptions itself
 * before passing other types to the shared WsCommands. Every outgoing frame goes through
 * sendFrame, which drops frames once the session has ended or is frozen. Configured faults can
 * alter the handshake, frame sizes and individual results.
 */
#include "ws_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

const QByteArray haVersion = QByteArrayLiteral("2024.5.0");

// The reply's result is inserted as raw JSON text, so it must already be valid JSON. The default
// is "null".
QByteArray resultFrame(qint64 id, const CommandReply &reply)
{
    QByteArray out = "{\"id\":" + QByteArray::number(id) + ",\"type\":\"result\",";
    if (reply.success)
        out += "\"success\":true,\"result\":" + reply.result + "}";
    else
        out += "\"success\":false,\"error\":{\"code\":" + jsonString(reply.errorCode)
            + ",\"message\":" + jsonString(reply.errorMessage) + "}}";
    return out;
}

// When the incoming message had no id, the error carries "id":null. Any other id value is echoed
// back as received.
QByteArray errorFrame(const QJsonValue &id, const QString &code, const QString &message)
{
    return "{\"id\":" + jsonText(id.isUndefined() ? QJsonValue(QJsonValue::Null) : id)
        + ",\"type\":\"result\",\"success\":false,\"error\":{\"code\":" + jsonString(code)
        + ",\"message\":" + jsonString(message) + "}}";
}

// Accepts only non-negative whole numbers below 2^53, the range a double holds exactly. So 3
// passes, while 3.5, -1 and "3" fail.
bool isId(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() >= 0 && value.toDouble() == std::floor(value.toDouble())
        && value.toDouble() < 9007199254740992.0;
}

} // namespace

WsSession::WsSession(QWebSocket *socket, int number, Environment environment, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _number(number)
    , _environment(environment)
{
    // Reparenting makes the socket die with the session.
    socket->setParent(this);
    // The original frame size is kept so sendFrame can restore it when the one-frame fault is off.
    _frameSize = socket->outgoingFrameSize();
    connect(socket, &QWebSocket::textMessageReceived, this, &WsSession::received);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &WsSession::receivedBinary);
    connect(socket, &QWebSocket::disconnected, this, [this] {
        _ended = true;
        Q_EMIT closed(this);
    });
    // With this fault the client gets no greeting and the session waits silently.
    if (_environment.faults.silentAfterHandshake)
        return;
    const QByteArray required = "{\"type\":\"auth_required\",\"ha_version\":\"" + haVersion + "\"}";
    sendFrame(required);
    if (_environment.faults.authRequiredTwice)
        sendFrame(required);
}

WsSession::~WsSession()
{
    if (_socket) {
        // Disconnecting first prevents the disconnected handler from setting state and emitting
        // closed during destruction.
        _socket->disconnect(this);
        _socket->abort();
    }
}

void WsSession::freeze()
{
    if (_frozen || !_socket)
        return;
    _frozen = true;
    // The WebSocket answers pings by itself as it reads: nothing is read any more.
    if (_transport)
        QObject::disconnect(_transport, &QIODevice::readyRead, nullptr, nullptr);
}

void WsSession::sendFrame(const QByteArray &utf8)
{
    if (_ended || _frozen || !_socket)
        return;
    // Set on every frame so the fault can be changed between frames. The maximum size puts each
    // message in a single frame.
    _socket->setOutgoingFrameSize(
        _environment.faults.messagesInOneFrame ? QWebSocket::maxOutgoingFrameSize() : _frameSize);
    _socket->sendTextMessage(QString::fromUtf8(utf8));
    ++_sent;
    const int limit = _environment.faults.closeAfterFrames;
    // With a limit of 3, the third sent frame is flushed and then the socket aborts. Later sends
    // are dropped because _ended is set.
    if (limit > 0 && _sent >= limit) {
        _socket->flush();
        abort();
    }
}

void WsSession::sendRaw(const QString &text)
{
    sendFrame(text.toUtf8());
}

void WsSession::abort()
{
    if (_ended || !_socket)
        return;
    _ended = true;
    _socket->abort();
}

void WsSession::pushEvent(const QString &eventType, const QByteArray &eventJson)
{
    // Events go only to authenticated sessions that have at least one subscription.
    if (!_authenticated || _subscriptions.isEmpty())
        return;
    for (auto it = _subscriptions.cbegin(); it != _subscriptions.cend(); ++it) {
        // A subscription stores "*" for all events or one event type. Each match gets its own
        // frame carrying that subscription's id.
        if (it.value() != u"*"_s && it.value() != eventType)
            continue;
        QByteArray frame;
        // The 48 extra bytes cover the wrapper text around the event.
        frame.reserve(eventJson.size() + 48);
        frame += "{\"id\":";
        frame += QByteArray::number(it.key());
        frame += ",\"type\":\"event\",\"event\":";
        frame += eventJson;
        frame += '}';
        sendFrame(frame);
    }
}

void WsSession::releaseHeld()
{
    // Taking the list first leaves _held empty before sending. Held frames go out newest first.
    const QList<QByteArray> held = std::exchange(_held, {});
    for (auto it = held.crbegin(); it != held.crend(); ++it)
        sendFrame(*it);
}

void WsSession::receivedBinary(const QByteArray &data)
{
    // The data is reported as Latin-1 text and flagged as binary before the socket is closed with
    // the unsupported-datatype code.
    Q_EMIT frameReceived(ReceivedFrame { _number, QString::fromLatin1(data), QJsonValue(QJsonValue::Undefined), true });
    // Home Assistant takes text frames only and drops the connection.
    if (_socket)
        _socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported);
}

void WsSession::received(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QJsonValue json(QJsonValue::Undefined);
    if (error.error == QJsonParseError::NoError)
        json = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    // Every frame is reported, even after the session has ended, before any handling.
    Q_EMIT frameReceived(ReceivedFrame { _number, text, json, false });
    if (_ended)
        return;
    if (json.isUndefined()) {
        // "Received invalid JSON": Home Assistant closes the connection.
        if (!_authenticated)
            refuseAuth(u"Auth message incorrectly formatted: invalid JSON"_s);
        else if (_socket)
            _socket->close();
        return;
    }
    if (!_authenticated) {
        authenticate(json);
        return;
    }
    // A JSON array is treated as several commands, each checked on its own.
    if (json.isArray()) { // coalesced messages
        for (const QJsonValue &message : json.toArray())
            command(message);
        return;
    }
    command(json);
}

void WsSession::refuseAuth(const QString &message)
{
    sendFrame("{\"type\":\"auth_invalid\",\"message\":" + jsonString(message) + "}");
    // Marking the session ended after sending lets auth_invalid go out but nothing later.
    _ended = true;
    if (_socket)
        _socket->close();
}

void WsSession::authenticate(const QJsonValue &message)
{
    const QJsonObject auth = message.toObject();
    if (auth.value(u"type"_s).toString() != u"auth"_s) {
        refuseAuth(u"Auth message incorrectly formatted: expected 'auth' @ data['type']"_s);
        return;
    }
    const QJsonValue token = auth.value(u"access_token"_s);
    // An api_password key passes this format check without a token. It then fails the token
    // comparison below.
    if (!token.isString() && !auth.contains(u"api_password"_s)) {
        refuseAuth(u"Auth message incorrectly formatted: required key not provided @ data['access_token']"_s);
        return;
    }
    if (!token.isString() || token.toString() != _environment.access.token) {
        refuseAuth(u"Invalid access token or password"_s);
        return;
    }
    // The session stays unauthenticated and silent, so the next message is again treated as an
    // auth attempt.
    if (_environment.faults.withholdAuthOk)
        return;
    _authenticated = true;
    sendFrame("{\"type\":\"auth_ok\",\"ha_version\":\"" + haVersion + "\"}");
    Q_EMIT authenticated(_number);
}

void WsSession::command(const QJsonValue &value)
{
    const QJsonObject message = value.toObject();
    const QJsonValue id = message.value(u"id"_s);
    const QJsonValue typeValue = message.value(u"type"_s);
    // A non-object message reads as an empty object, so its id is undefined and the error frame
    // gets a null id.
    if (!value.isObject() || !isId(id) || !typeValue.isString()) {
        sendFrame(errorFrame(id, u"invalid_format"_s, u"Message incorrectly formatted."_s));
        return;
    }
    const qint64 commandId = qint64(id.toDouble());
    const QString type = typeValue.toString();
    // Ids must strictly increase. A rejected id does not move _lastId.
    if (commandId <= _lastId) {
        sendFrame(errorFrame(id, u"id_reuse"_s, u"Identifier values have to increase."_s));
        return;
    }
    _lastId = commandId;

    if (type == u"ping"_s) {
        // Pong goes through sendResult, so result faults configured for "ping" apply to it too.
        sendResult(type, commandId, "{\"id\":" + QByteArray::number(commandId) + ",\"type\":\"pong\"}");
        return;
    }
    CommandReply reply;
    if (type == u"subscribe_events"_s) {
        const QJsonValue eventType = message.value(u"event_type"_s);
        if (!eventType.isUndefined() && !eventType.isString())
            reply
                = CommandReply::error(u"invalid_format"_s, u"expected str for dictionary value @ data['event_type']"_s);
        else
            _subscriptions.insert(commandId, eventType.toString(u"*"_s));
    } else if (type == u"unsubscribe_events"_s) {
        const QJsonValue subscription = message.value(u"subscription"_s);
        if (!isId(subscription))
            reply = CommandReply::error(u"invalid_format"_s, u"required key not provided @ data['subscription']"_s);
        else if (_subscriptions.remove(qint64(subscription.toDouble())) == 0)
            reply = CommandReply::error(u"not_found"_s, u"Subscription not found."_s);
    } else if (type == u"supported_features"_s) {
        // Accepted; the features change nothing here.
    } else if (const auto handled = _environment.commands.handle(type, message, _environment.access.userId)) {
        reply = *handled;
    } else {
        reply = CommandReply::error(u"unknown_command"_s, u"Unknown command."_s);
    }
    // A default reply is a success with null result, which is what subscriptions and
    // supported_features answer.
    sendResult(type, commandId, resultFrame(commandId, reply));
}

void WsSession::sendResult(const QString &type, qint64 commandId, const QByteArray &frame)
{
    const ResultFaultSetting fault = _environment.faults.resultFault(type);
    const QByteArray id = QByteArray::number(commandId);
    switch (fault.kind) {
    case ResultFault::None:
        sendFrame(frame);
        return;
    case ResultFault::Withhold:
        return;
    case ResultFault::Delay:
        // The frame is captured by value, and using this as context drops the send if the session
        // is destroyed first.
        QTimer::singleShot(fault.delayMs, this, [this, frame] { sendFrame(frame); });
        return;
    case ResultFault::Hold:
        // Held frames wait until releaseHeld sends them.
        _held.append(frame);
        return;
    case ResultFault::Malformed:
        // Sends a deliberately truncated result whose JSON cannot be parsed.
        sendFrame("{\"id\":" + id + ",\"type\":\"result\",\"success\":tru");
        return;
    case ResultFault::FailWithError:
        sendFrame("{\"id\":" + id + ",\"type\":\"result\",\"success\":false,\"error\":{\"code\":"
            + jsonString(fault.errorCode) + ",\"message\":" + jsonString(fault.errorMessage) + "}}");
        return;
    case ResultFault::FailWithoutError:
        sendFrame("{\"id\":" + id + ",\"type\":\"result\",\"success\":false}");
        return;
    }
}

} // namespace simhome
