#pragma once

#include "models/hass_entity.h"

#include <QByteArray>
#include <QList>
#include <QStringView>

#include <cstddef>

#include <memory>
#include <optional>

namespace quillane {

// Decodes state objects straight from their UTF-8 JSON text with simdjson,
// by the rules of HassEntity::fromJson and with its error texts; the
// attributes stay text until first used. A text that simdjson does not take
// (not JSON, or JSON it does not read, such as integers beyond 64 bits) is
// left to Qt's parser: the calls then give none, and the caller decodes the
// text the Qt way, for the same result or error text.
//
// One decoder keeps its parser's buffers from one text to the next.
class EntityTextDecoder {
public:
    EntityTextDecoder();
    ~EntityTextDecoder();
    EntityTextDecoder(const EntityTextDecoder &) = delete;
    EntityTextDecoder &operator=(const EntityTextDecoder &) = delete;

    // An "/api/states" body: its entities in the body's order. Throws
    // AppError ("The states body is not a list", "A state in the states body
    // is not an object", the entity's own) for JSON of the wrong shape.
    std::optional<QList<EntityPtr>> decodeStates(const QByteArray &body);

    // What a WebSocket text frame is.
    enum class Frame {
        unread, // left to Qt's parser
        other, // a JSON object other than an event frame, or not an object
        event, // {"type": "event"}: newState holds the new state of a state_changed event, if any
    };
    // With decodeEvent false, an event frame is told apart but not decoded.
    // Throws AppError for an event frame of the wrong shape ("The event frame
    // has no event object", "The state_changed event has no data object",
    // "The new state is not an object", the entity's own).
    Frame decodeFrame(QStringView text, bool decodeEvent, EntityPtr &newState);
    // The same for a frame's UTF-8 text. The text of an event frame is
    // released as soon as it is read, before its state is decoded, so a big
    // event is not held twice; every other frame's text is left as it was.
    Frame decodeFrame(QByteArray &utf8, bool decodeEvent, EntityPtr &newState);

private:
    Frame decodeParsedFrame(bool decodeEvent, EntityPtr &newState);
    // Gives back the memory a big text took, once it is decoded (or failed).
    void releaseAfter(size_t textBytes);
    struct ReleaseAfter {
        EntityTextDecoder *decoder;
        size_t textBytes;
        ~ReleaseAfter() { decoder->releaseAfter(textBytes); }
    };
    // The text with simdjson's padding behind it: its own buffer when that
    // has room, else a copy in the kept buffer.
    const char *paddedText(const QByteArray &text);

    struct Parser;
    std::unique_ptr<Parser> _parser;
};

} // namespace quillane
