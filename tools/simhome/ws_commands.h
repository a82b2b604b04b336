#pragma once

#include "conversation.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace simhome {

struct Home;

// The answer to one WebSocket command.
struct CommandReply {
    bool success = true;
    QByteArray result = QByteArrayLiteral("null"); // JSON text of "result"
    QString errorCode;
    QString errorMessage;

    static CommandReply ok(const QByteArray &result) { return { true, result, {}, {} }; }
    static CommandReply error(const QString &code, const QString &message) { return { false, {}, code, message }; }
};

// The commands that act on the home (connection-level commands such as
// authentication, subscriptions and ping belong to the session).
class WsCommands {
public:
    explicit WsCommands(Home &home);

    // nullopt: no such command.
    std::optional<CommandReply> handle(const QString &type, const QJsonObject &message, const QString &userId);

    Conversation &conversationAgent() { return _conversation; }

private:
    CommandReply callService(const QJsonObject &message, const QString &userId);
    // weather.get_forecasts: a service that only answers, with return_response.
    CommandReply forecasts(const QJsonObject &message, const QString &userId);
    CommandReply conversation(const QJsonObject &message, const QString &userId);

    Home &_home;
    Conversation _conversation;
};

} // namespace simhome
