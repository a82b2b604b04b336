#pragma once

#include "ha_format.h"

#include <QJsonObject>
#include <QString>

namespace simhome {

struct Home;

// A small conversation agent in the shape of Home Assistant's default one:
// "turn on/off <name>" switches the entity of that name (or the lights of
// an area) through the real services; "what is the temperature in <area>"
// reads a sensor; anything else is not understood. Answers are the
// "conversation/process" result object.
class Conversation {
public:
    explicit Conversation(Home &home)
        : _home(home)
    {
    }

    QJsonObject process(
        const QString &text, const QString &conversationId, const QString &language, const Context &context);

    // Answers in the older shape: the intent response itself ("speech",
    // "card", ...) without the "response" and "conversation_id" around it.
    void setLegacyReplies(bool legacy) { _legacy = legacy; }

private:
    QJsonObject answer(const QString &speech, const QString &type, const QJsonObject &data,
        const QString &conversationId, const QString &language) const;
    QString findEntity(const QString &name, const QStringList &domains) const;

    Home &_home;
    bool _legacy = false;
};

} // namespace simhome
