/*
 * Answers the WebSocket commands that act on the home. handle matches the command type and returns
 * nullopt for anything it does not know, leaving that reply to the caller. Service calls are
 * validated here before going to the home's services with a new context. weather.get_forecasts is
 * diverted to forecasts, which answers from stored forecasts instead of calling a service. Result
 * payloads are built as JSON text that the caller embeds as is.
 */
#include "ws_commands.h"

#include "home.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

CommandReply invalidFormat(const QString &message)
{
    return CommandReply::error(u"invalid_format"_s, message);
}

// The HomeAssistant kind, and any value not listed, falls through to the generic code.
QString failureCode(schema::FailureKind kind)
{
    switch (kind) {
    case schema::FailureKind::NotFound:
        return u"not_found"_s;
    case schema::FailureKind::InvalidFormat:
        return u"invalid_format"_s;
    case schema::FailureKind::Validation:
        return u"service_validation_error"_s;
    case schema::FailureKind::HomeAssistant:
        break;
    }
    return u"home_assistant_error"_s;
}

} // namespace

WsCommands::WsCommands(Home &home)
    : _home(home)
    , _conversation(home)
{
}

// Matching is exact string comparison. Each branch returns ready JSON text, because
// CommandReply::ok inserts it unparsed into the result frame.
std::optional<CommandReply> WsCommands::handle(const QString &type, const QJsonObject &message, const QString &userId)
{
    if (type == u"call_service"_s)
        return callService(message, userId);
    if (type == u"get_states"_s)
        return CommandReply::ok(_home.states.statesJson());
    if (type == u"persistent_notification/get"_s)
        return CommandReply::ok(jsonText(_home.notifications.list()));
    if (type == u"conversation/process"_s)
        return conversation(message, userId);
    if (type == u"config/area_registry/list"_s)
        return CommandReply::ok(jsonText(_home.registries.areas()));
    if (type == u"config/device_registry/list"_s)
        return CommandReply::ok(jsonText(_home.registries.devices()));
    if (type == u"config/entity_registry/list"_s)
        return CommandReply::ok(jsonText(_home.registries.entities()));
    if (type == u"get_config"_s)
        return CommandReply::ok(jsonText(QJsonObject { { u"location_name"_s, u"Home"_s },
            { u"version"_s, u"2024.5.0"_s }, { u"state"_s, u"RUNNING"_s }, { u"time_zone"_s, u"Europe/Amsterdam"_s },
            { u"unit_system"_s, _home.unitSystem() } }));
    return std::nullopt;
}

CommandReply WsCommands::callService(const QJsonObject &message, const QString &userId)
{
    // domain and service must both be present and be strings. The first failing key decides the
    // message.
    for (const QString &key : { u"domain"_s, u"service"_s }) {
        if (!message.contains(key))
            return invalidFormat(u"required key not provided @ data['"_s + key + u"']"_s);
        if (!message.value(key).isString())
            return invalidFormat(u"expected str for dictionary value @ data['"_s + key + u"']"_s);
    }
    // service_data and target may be absent, which is read later as an empty object, but if
    // present they must be objects.
    for (const QString &key : { u"service_data"_s, u"target"_s }) {
        if (message.contains(key) && !message.value(key).isObject())
            return invalidFormat(u"expected dict for dictionary value @ data['"_s + key + u"']"_s);
    }
    if (message.value(u"domain"_s) == u"weather"_s && message.value(u"service"_s) == u"get_forecasts"_s)
        return forecasts(message, userId);
    // The context is created before the call so the same id can be returned in the result.
    const Context context = Context::fresh(userId);
    const ServiceOutcome outcome
        = _home.services.call(message.value(u"domain"_s).toString(), message.value(u"service"_s).toString(),
            message.value(u"service_data"_s).toObject(), message.value(u"target"_s).toObject(), context);
    if (outcome.failure)
        return CommandReply::error(failureCode(outcome.failure->kind), outcome.failure->message);
    QByteArray result = "{\"context\":" + context.toJson();
    // The response is null even when requested, since the service outcome carries no response data
    // here.
    if (message.value(u"return_response"_s).toBool())
        result += ",\"response\":null";
    result += '}';
    return CommandReply::ok(result);
}

CommandReply WsCommands::forecasts(const QJsonObject &message, const QString &userId)
{
    // Without return_response the request is refused before its data is checked.
    if (!message.value(u"return_response"_s).toBool())
        return CommandReply::error(u"service_validation_error"_s,
            u"Validation error: The action requires responses and must be called with return_response=True"_s);
    QJsonObject data = message.value(u"service_data"_s).toObject();
    const QJsonObject target = message.value(u"target"_s).toObject();
    // Target keys are copied over service_data, so an entity_id in target replaces one in
    // service_data.
    for (auto it = target.begin(); it != target.end(); ++it)
        data.insert(it.key(), it.value());
    static const QStringList types { u"daily"_s, u"hourly"_s, u"twice_daily"_s };
    if (!data.contains(u"type"_s))
        return invalidFormat(u"required key not provided @ data['type']"_s);
    if (!types.contains(data.value(u"type"_s).toString()))
        return invalidFormat(
            u"value must be one of ['daily', 'hourly', 'twice_daily'] for dictionary value @ data['type']"_s);
    const QJsonValue ids = data.value(u"entity_id"_s);
    QStringList entityIds;
    // A string is split on commas with empty parts dropped. An array contributes each element as
    // text. For a string, toArray() yields an empty array, so only one of the two paths adds ids.
    if (ids.isString())
        entityIds = ids.toString().split(u',', Qt::SkipEmptyParts);
    for (const QJsonValue &id : ids.toArray())
        entityIds << id.toString();
    QJsonObject response;
    for (QString id : std::as_const(entityIds)) {
        // Trimming makes "weather.home, weather.garden" work. An id that is blank after trimming
        // fails the prefix check and is skipped.
        id = id.trimmed();
        if (!id.startsWith(u"weather."_s) || !_home.states.find(id))
            continue;
        // Only the daily forecast is known; the others are empty.
        const bool daily = data.value(u"type"_s) == u"daily"_s;
        response.insert(
            id, QJsonObject { { u"forecast"_s, daily ? _home.forecasts.value(id).toArray() : QJsonArray() } });
    }
    return CommandReply::ok(
        "{\"context\":" + Context::fresh(userId).toJson() + ",\"response\":" + jsonText(response) + "}");
}

CommandReply WsCommands::conversation(const QJsonObject &message, const QString &userId)
{
    // Distinguishes a missing text key from one of the wrong type, so the message matches the
    // case.
    if (!message.value(u"text"_s).isString())
        return invalidFormat(message.contains(u"text"_s) ? u"expected str for dictionary value @ data['text']"_s
                                                         : u"required key not provided @ data['text']"_s);
    // A missing conversation_id or language reaches process as an empty string.
    const QJsonObject result
        = _conversation.process(message.value(u"text"_s).toString(), message.value(u"conversation_id"_s).toString(),
            message.value(u"language"_s).toString(), Context::fresh(userId));
    return CommandReply::ok(jsonText(result));
}

} // namespace simhome
