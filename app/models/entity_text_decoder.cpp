/*
 * Decodes Home Assistant JSON into entities with simdjson. decodeStates reads a list of states;
 * each decodeFrame overload reads one frame given as UTF-16 text or as UTF-8 bytes. A single
 * Parser holds the simdjson parser, a padded text buffer, the string builder for attributes and
 * the last parsed frame. It is reused from call to call, and releaseAfter drops its buffers after
 * a text larger than keptBytes. Both frame overloads parse into that stored document and hand it
 * to decodeParsedFrame. decodeParsedFrame classifies the frame and, for a state_changed event that
 * has a new state, builds the entity through EntityTextDecoderAccess::entityOf.
 */
#include "entity_text_decoder.h"

#include "models/state_object_errors.h"
#include "utils/app_error.h"

#include <QStringEncoder>

#include <simdjson.h>

#include <array>
#include <cstring>
#include <vector>

namespace quillane {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

struct EntityTextDecoder::Parser {
    simdjson::dom::parser parser;
    simdjson::internal::string_builder<> writer; // the attributes' text
    // A text with simdjson's padding after it, kept from one text to the next
    // (a fresh 2 MB buffer for every body would cost more than the parse).
    std::vector<char> text;
    simdjson::dom::element document; // the frame last parsed

    // The buffer only grows and is never shrunk here. It holds `size` bytes plus the
    // SIMDJSON_PADDING bytes that simdjson may read past the end of the text.
    char *paddedBuffer(qsizetype size)
    {
        const size_t needed = size_t(size) + simdjson::SIMDJSON_PADDING;
        if (text.size() < needed)
            text.resize(needed);
        return text.data();
    }
    QStringEncoder utf8 { QStringEncoder::Utf8 };
};

namespace {

// The last value of each of the given keys in an object (a later duplicate
// wins, as in a QJsonObject); a key that is absent gives none.
template <std::size_t N>
std::array<std::optional<element>, N> lastValues(object json, const std::array<std::string_view, N> &keys)
{
    std::array<std::optional<element>, N> values;
    // Every member is scanned, so a later duplicate key overwrites an earlier one. `break` stops
    // at the first matching key name, so each member fills at most one slot.
    for (const simdjson::dom::key_value_pair field : json) {
        for (std::size_t i = 0; i < N; ++i) {
            if (field.key == keys[i]) {
                values[i] = field.value;
                break;
            }
        }
    }
    return values;
}

std::optional<element> lastValue(object json, std::string_view key)
{
    return lastValues<1>(json, { key })[0];
}

bool isNone(const std::optional<element> &value)
{
    return !value || value->type() == element_type::NULL_VALUE;
}

QString textOf(element value)
{
    // Callers check the type first, with isText or element_type::STRING; value_unsafe skips the
    // error check on that basis.
    const std::string_view text = value.get_string().value_unsafe();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool isText(const std::optional<element> &value)
{
    return value && value->type() == element_type::STRING;
}

// The text of a value that may be text (see HassEntity's optional fields).
template <class Fail> std::optional<QString> optionalText(const std::optional<element> &value, Fail fail)
{
    // An absent value and a JSON null both read as none. Any other non-text value calls `fail`,
    // which reports the field's own error.
    if (isNone(value))
        return std::nullopt;
    if (!isText(value))
        fail();
    return textOf(*value);
}

EntityContext contextOf(const std::optional<element> &value)
{
    EntityContext context;
    // An absent or null context gives a default EntityContext. Otherwise id falls back to an empty
    // string, while parent_id and user_id stay none when absent.
    if (isNone(value))
        return context;
    if (value->type() != element_type::OBJECT)
        failStateObject(u"context", QLatin1String("is not a map"));
    static constexpr std::array<std::string_view, 3> keys { "id", "parent_id", "user_id" };
    const auto fields = lastValues(value->get_object().value_unsafe(), keys);
    context.id = optionalText(fields[0], [] { failStateContext(u"id"); }).value_or(QString());
    context.parentId = optionalText(fields[1], [] { failStateContext(u"parent_id"); });
    context.userId = optionalText(fields[2], [] { failStateContext(u"user_id"); });
    return context;
}

} // namespace

// Reads the six fields in the order, and with the failures, of HassEntity::decodeFields.
class EntityTextDecoderAccess {
public:
    static EntityPtr entityOf(element state, simdjson::internal::string_builder<> &writer)
    {
        static constexpr std::array<std::string_view, 6> keys { "entity_id", "state", "attributes", "last_changed",
            "last_updated", "context" };
        // entity_id and state must be texts. The other four fields may be absent or null, and a
        // wrong type in any of them throws through failStateObject or failStateContext.
        const auto fields = lastValues(state.get_object().value_unsafe(), keys);
        HassEntity::Fields entity;
        if (!isText(fields[0]))
            failStateObject(u"entity_id", QLatin1String("is missing or not text"));
        entity.entityId = textOf(*fields[0]);
        if (!isText(fields[1]))
            failStateObject(u"state", QLatin1String("is missing or not text"));
        entity.state = textOf(*fields[1]);
        if (!isNone(fields[2])) {
            if (fields[2]->type() != element_type::OBJECT)
                failStateObject(u"attributes", QLatin1String("is not a map"));
            // The builder is shared between entities, so it is cleared before each use.
            // attributesJson then holds the attributes re-serialised as JSON text, not the
            // original bytes.
            writer.clear();
            writer.append(fields[2]->get_object().value_unsafe());
            const std::string_view text = writer.str();
            entity.attributesJson = QByteArray(text.data(), qsizetype(text.size()));
        }
        entity.lastChanged = optionalText(fields[3], [] {
            failStateObject(u"last_changed", QLatin1String("is not text"));
        }).value_or(QString());
        entity.lastUpdated = optionalText(fields[4], [] {
            failStateObject(u"last_updated", QLatin1String("is not text"));
        }).value_or(QString());
        entity.context = contextOf(fields[5]);
        return HassEntity::fromFields(std::move(entity));
    }
};

EntityTextDecoder::EntityTextDecoder()
    : _parser(std::make_unique<Parser>())
{
}

EntityTextDecoder::~EntityTextDecoder() = default;

namespace {

// Buffers kept from one text to the next up to this size; a bigger text's go
// once it is decoded (a rare big message would otherwise stay in memory).
constexpr size_t keptBytes = 1024 * 1024;

} // namespace

const char *EntityTextDecoder::paddedText(const QByteArray &text)
{
    // The parse passes false for reallocation, so simdjson reads the caller's bytes in place. That
    // works only when SIMDJSON_PADDING spare bytes follow the data; otherwise the text is copied
    // into the kept padded buffer.
    if (text.capacity() - text.size() >= qsizetype(simdjson::SIMDJSON_PADDING))
        return text.constData();
    char *copy = _parser->paddedBuffer(text.size());
    std::memcpy(copy, text.constData(), size_t(text.size()));
    return copy;
}

void EntityTextDecoder::releaseAfter(size_t textBytes)
{
    // Example: a 500 KB text keeps everything for reuse. A 3 MB text gets a fresh parser and
    // builder, and the text buffer is dropped once it exceeds 1 MiB.
    if (textBytes <= keptBytes)
        return;
    _parser->parser = simdjson::dom::parser();
    _parser->writer = simdjson::internal::string_builder<>();
    if (_parser->text.size() > keptBytes)
        std::vector<char>().swap(_parser->text);
}

std::optional<QList<EntityPtr>> EntityTextDecoder::decodeStates(const QByteArray &body)
{
    const char *text = paddedText(body);
    element document;
    // A text simdjson cannot parse gives none rather than an error.
    if (_parser->parser.parse(text, size_t(body.size()), false).get(document) != simdjson::SUCCESS)
        return std::nullopt;
    // A top-level object is a definite error. Any scalar gives none, as the comment below says.
    if (document.type() == element_type::OBJECT)
        throw AppError::exception(QStringLiteral("The states body is not a list"));
    if (document.type() != element_type::ARRAY)
        return std::nullopt; // Qt's parser takes no bare scalar: it tells the error
    const simdjson::dom::array states = document.get_array().value_unsafe();
    QList<EntityPtr> entities;
    entities.reserve(qsizetype(states.size()));
    for (const element state : states) {
        if (state.type() != element_type::OBJECT)
            throw AppError::exception(QStringLiteral("A state in the states body is not an object"));
        entities << EntityTextDecoderAccess::entityOf(state, _parser->writer);
    }
    return entities;
}

EntityTextDecoder::Frame EntityTextDecoder::decodeFrame(QStringView text, bool decodeEvent, EntityPtr &newState)
{
    // Cleared first, so a frame that is unread, not an event or without a new state never leaves
    // an earlier entity behind.
    newState.reset();
    // UTF-8 into a buffer kept from frame to frame, padded as simdjson reads.
    char *const start = _parser->paddedBuffer(_parser->utf8.requiredSpace(text.size()));
    char *const end = _parser->utf8.appendToBuffer(start, text);
    if (_parser->utf8.hasError()) {
        // The encoder keeps its error flag between calls, so it is reset before the next frame is
        // encoded.
        _parser->utf8.resetState();
        return Frame::unread;
    }
    if (_parser->parser.parse(start, size_t(end - start), false).get(_parser->document) != simdjson::SUCCESS)
        return Frame::unread;
    const ReleaseAfter release { this, size_t(end - start) };
    return decodeParsedFrame(decodeEvent, newState);
}

EntityTextDecoder::Frame EntityTextDecoder::decodeFrame(QByteArray &utf8, bool decodeEvent, EntityPtr &newState)
{
    newState.reset();
    const size_t size = size_t(utf8.size());
    if (_parser->parser.parse(paddedText(utf8), size, false).get(_parser->document) != simdjson::SUCCESS)
        return Frame::unread;
    const element document = _parser->document;
    // The parsed document holds its strings itself: an event's text is no longer needed.
    if (document.type() == element_type::OBJECT) {
        const std::optional<element> type = lastValue(document.get_object().value_unsafe(), "type");
        // Only for an event frame: the caller's bytes are released and an oversized text buffer is
        // dropped before decoding.
        if (isText(type) && type->get_string().value_unsafe() == "event") {
            utf8 = QByteArray();
            if (_parser->text.size() > keptBytes)
                std::vector<char>().swap(_parser->text);
        }
    }
    const ReleaseAfter release { this, size };
    return decodeParsedFrame(decodeEvent, newState);
}

EntityTextDecoder::Frame EntityTextDecoder::decodeParsedFrame(bool decodeEvent, EntityPtr &newState)
{
    const element document = _parser->document;
    if (document.type() != element_type::OBJECT)
        return Frame::other;
    const object frame = document.get_object().value_unsafe();
    static constexpr std::array<std::string_view, 2> frameKeys { "type", "event" };
    const auto fields = lastValues(frame, frameKeys);
    // A frame that is not an object, or whose "type" is not the text "event", is Frame::other;
    // nothing else in it is read.
    if (!isText(fields[0]) || fields[0]->get_string().value_unsafe() != "event")
        return Frame::other;
    // With decodeEvent false, the frame is only classified, so a malformed event body does not
    // throw here.
    if (!decodeEvent)
        return Frame::event;

    if (!fields[1] || fields[1]->type() != element_type::OBJECT)
        throw AppError::exception(QStringLiteral("The event frame has no event object"));
    static constexpr std::array<std::string_view, 2> eventKeys { "event_type", "data" };
    const auto event = lastValues(fields[1]->get_object().value_unsafe(), eventKeys);
    // Events of any other type count as events but yield no entity.
    if (!isText(event[0]) || event[0]->get_string().value_unsafe() != "state_changed")
        return Frame::event;
    if (!event[1] || event[1]->type() != element_type::OBJECT)
        throw AppError::exception(QStringLiteral("The state_changed event has no data object"));
    const std::optional<element> state = lastValue(event[1]->get_object().value_unsafe(), "new_state");
    // An absent or null new_state is still Frame::event; newState stays empty.
    if (isNone(state))
        return Frame::event;
    if (state->type() != element_type::OBJECT)
        throw AppError::exception(QStringLiteral("The new state is not an object"));
    newState = EntityTextDecoderAccess::entityOf(*state, _parser->writer);
    return Frame::event;
}

} // namespace quillane
