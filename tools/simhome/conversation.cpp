/*
 * Answers spoken requests against the simulated home. process lowercases the text, strips trailing
 * punctuation and tries two patterns in turn, a switch command and then a temperature question.
 * findEntity turns the spoken name into an entity id, and a switch command then goes through the
 * home's service calls under the caller's context. Every outcome, errors included, is wrapped by
 * answer into the reply object, either bare or with the conversation id around it.
 */
#include "conversation.h"

#include "home.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace simhome {

QJsonObject Conversation::answer(const QString &speech, const QString &type, const QJsonObject &data,
    const QString &conversationId, const QString &language) const
{
    // The intent response is the same in both shapes; only the wrapping below differs.
    const QJsonObject response {
        { u"speech"_s,
            QJsonObject {
                { u"plain"_s, QJsonObject { { u"speech"_s, speech }, { u"extra_data"_s, QJsonValue::Null } } } } },
        { u"card"_s, QJsonObject() }, { u"language"_s, language }, { u"response_type"_s, type }, { u"data"_s, data }
    };
    if (_legacy)
        return response;
    // An empty conversation id gets a new ULID on every answer, so each such reply starts a fresh
    // conversation.
    return { { u"response"_s, response },
        { u"conversation_id"_s, conversationId.isEmpty() ? QJsonValue(newUlid()) : QJsonValue(conversationId) } };
}

// The first match in entityIds order wins. A name matches a lowercased friendly name, or the
// object id with underscores turned into spaces, so "kitchen light" finds light.kitchen_light. An
// empty domain list allows any domain.
QString Conversation::findEntity(const QString &name, const QStringList &domains) const
{
    const QString wanted = name.trimmed().toLower();
    for (const QString &id : _home.states.entityIds()) {
        const EntityRecord *entity = _home.states.find(id);
        if (!domains.isEmpty() && !domains.contains(entity->domain()))
            continue;
        const QString friendly = entity->attributes.value(u"friendly_name"_s).toString().toLower();
        if (friendly == wanted || entity->objectId().replace(u'_', u' ') == wanted)
            return id;
    }
    return {};
}

QJsonObject Conversation::process(
    const QString &text, const QString &conversationId, const QString &language, const Context &context)
{
    const QString lang = language.isEmpty() ? u"en"_s : language;
    // "Turn on the Kitchen Light!" becomes "turn on the kitchen light" before matching.
    const QString said = text.trimmed().toLower().remove(QRegularExpression(u"[.!?]+$"_s));
    static const QRegularExpression turn(u"^(?:please )?(?:turn|switch) (on|off) (?:the )?(.+)$"_s);
    static const QRegularExpression temperature(u"^what(?:'s| is) the temperature (?:in|of) (?:the )?(.+)$"_s);
    const QJsonObject noTargets { { u"targets"_s, QJsonArray() }, { u"success"_s, QJsonArray() },
        { u"failed"_s, QJsonArray() } };

    if (const auto match = turn.match(said); match.hasMatch()) {
        const bool on = match.captured(1) == u"on"_s;
        const QString name = match.captured(2);
        const QString entityId = findEntity(name,
            { u"light"_s, u"switch"_s, u"fan"_s, u"input_boolean"_s, u"media_player"_s, u"climate"_s, u"automation"_s,
                u"script"_s });
        if (entityId.isEmpty())
            return answer(u"Sorry, I am not aware of any device called "_s + name, u"error"_s,
                { { u"code"_s, u"no_valid_targets"_s } }, conversationId, lang);
        const EntityRecord *entity = _home.states.find(entityId);
        const QString friendly = entity->attributes.value(u"friendly_name"_s).toString(entityId);
        // The generic homeassistant service is used whatever the entity's domain.
        _home.services.call(
            u"homeassistant"_s, on ? u"turn_on"_s : u"turn_off"_s, { { u"entity_id"_s, entityId } }, {}, context);
        const QJsonObject target { { u"name"_s, friendly }, { u"type"_s, u"entity"_s }, { u"id"_s, entityId } };
        return answer((on ? u"Turned on "_s : u"Turned off "_s) + friendly, u"action_done"_s,
            { { u"targets"_s, QJsonArray() }, { u"success"_s, QJsonArray { target } }, { u"failed"_s, QJsonArray() } },
            conversationId, lang);
    }
    if (const auto match = temperature.match(said); match.hasMatch()) {
        const QString area = match.captured(1);
        // "what is the temperature in the kitchen" looks for a sensor named "kitchen temperature".
        const QString entityId = findEntity(area + u" temperature"_s, { u"sensor"_s });
        if (entityId.isEmpty())
            return answer(u"Sorry, I am not aware of any area called "_s + area, u"error"_s,
                { { u"code"_s, u"no_valid_targets"_s } }, conversationId, lang);
        const EntityRecord *sensor = _home.states.find(entityId);
        return answer(u"It is "_s + sensor->state + u" "_s
                + sensor->attributes.value(u"unit_of_measurement"_s).toString() + u" in the "_s + area,
            u"query_answer"_s, noTargets, conversationId, lang);
    }
    // Text matching neither pattern gets the no_intent_match error.
    return answer(u"Sorry, I couldn't understand that"_s, u"error"_s, { { u"code"_s, u"no_intent_match"_s } },
        conversationId, lang);
}

} // namespace simhome
