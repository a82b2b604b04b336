/*
 * Builds JSON whose object members keep insertion order, and writes it as compact UTF-8 text. A
 * Value holds either a plain QJsonValue or a shared, immutable OrderedObject or OrderedArray, so
 * copies of a Value share their nested containers. Writing walks these recursively: ordered
 * containers write their members in order, and plain values go through the same string and number
 * writers that toJsonText uses for a QJsonValue. Conversion to QJsonObject is also offered, but it
 * gives up the insertion order.
 */
#include "ordered_json.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <optional>

namespace quillane::json {
namespace {

// The integer a JSON number holds when Qt keeps it as a 64-bit integer (as
// it does for Value(qint64) and for whole numbers it reads from JSON text).
std::optional<qint64> storedInteger(const QJsonValue &value)
{
    // The CBOR conversion shows whether Qt stored the number as an integer, through isInteger,
    // which QJsonValue does not offer.
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (!cbor.isInteger())
        return std::nullopt;
    return cbor.toInteger();
}

constexpr char hexDigits[] = "0123456789abcdef";

void writeUnicodeEscape(QByteArray &out, char16_t unit)
{
    out += "\\u";
    out += hexDigits[(unit >> 12) & 0xf];
    out += hexDigits[(unit >> 8) & 0xf];
    out += hexDigits[(unit >> 4) & 0xf];
    out += hexDigits[unit & 0xf];
}

// A text as a JSON string: UTF-8, with the escapes JSON needs. A surrogate
// without its partner cannot be UTF-8; it is written as its own \u escape,
// as Qt's writer does, so no character is lost.
void writeString(QByteArray &out, QStringView text)
{
    out += '"';
    const qsizetype size = text.size();
    // Runs of characters that need no escape are converted to UTF-8 in one piece rather than one
    // character at a time.
    qsizetype plainStart = 0; // start of the run of characters that need no escape
    const auto flushPlain = [&](qsizetype end) {
        if (end > plainStart)
            out += text.mid(plainStart, end - plainStart).toUtf8();
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        const char *escape = nullptr;
        switch (c) {
        case u'"':
            escape = "\\\"";
            break;
        case u'\\':
            escape = "\\\\";
            break;
        case u'\b':
            escape = "\\b";
            break;
        case u'\f':
            escape = "\\f";
            break;
        case u'\n':
            escape = "\\n";
            break;
        case u'\r':
            escape = "\\r";
            break;
        case u'\t':
            escape = "\\t";
            break;
        default:
            break;
        }
        if (escape) {
            flushPlain(i);
            out += escape;
            plainStart = i + 1;
        } else if (c < 0x20) {
            flushPlain(i);
            writeUnicodeEscape(out, c);
            plainStart = i + 1;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i; // a pair: one character, written as UTF-8
        } else if (QChar::isSurrogate(c)) {
            flushPlain(i);
            writeUnicodeEscape(out, c);
            plainStart = i + 1;
        }
    }
    // Writes the plain tail after the last escape, or the whole text when nothing needed escaping.
    flushPlain(size);
    out += '"';
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    const double d = value.toDouble();
    if (!std::isfinite(d)) { // JSON has no infinities; Qt writes them as null too
        out += "null";
        return;
    }
    // Whole doubles below 2^53 in magnitude are written without a fraction: 3.0 as "3" and -0.0 as
    // "0".
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        out += QByteArray::number(static_cast<qint64>(d));
        return;
    }
    // A 64-bit integer beyond what a double holds exactly is written as the
    // integer it is, not rounded through a double.
    if (const std::optional<qint64> integer = storedInteger(value)) {
        out += QByteArray::number(*integer);
        return;
    }
    // The remaining values, fractions and doubles at or beyond 2^53, get the shortest form that
    // reads back as the same double; for example, 0.1 is written as "0.1".
    out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

void writeQJson(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    // Undefined has no JSON form, so an undefined element is written as null, while an undefined
    // member of an OrderedObject is skipped before it reaches here.
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::String:
        writeString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue &element : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            writeQJson(out, element);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        out += '{';
        bool first = true;
        // Members come out in QJsonObject's own key order, not in any insertion order.
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            writeString(out, it.key());
            out += ':';
            writeQJson(out, it.value());
        }
        out += '}';
        break;
    }
    }
}

} // namespace

Value::Value()
    : _v(QJsonValue(QJsonValue::Null))
{
}
Value::Value(std::nullptr_t)
    : _v(QJsonValue(QJsonValue::Null))
{
}
Value::Value(const QJsonValue &value)
    : _v(value)
{
}
Value::Value(const QString &text)
    : _v(QJsonValue(text))
{
}
Value::Value(bool flag)
    : _v(QJsonValue(flag))
{
}
Value::Value(int number)
    : _v(QJsonValue(number))
{
}
Value::Value(qint64 number)
    : _v(QJsonValue(number))
{
}
Value::Value(double number)
    : _v(QJsonValue(number))
{
}
// The container is moved into a shared pointer to const, so copying a Value is cheap and never
// copies the members.
Value::Value(OrderedObject object)
    : _v(std::make_shared<const OrderedObject>(std::move(object)))
{
}
Value::Value(OrderedArray array)
    : _v(std::make_shared<const OrderedArray>(std::move(array)))
{
}

bool Value::isUndefined() const
{
    const auto *plain = std::get_if<QJsonValue>(&_v);
    return plain && plain->isUndefined();
}

bool Value::isNull() const
{
    const auto *plain = std::get_if<QJsonValue>(&_v);
    // Undefined counts as null too, but only for plain values; containers are never null.
    return plain && (plain->isNull() || plain->isUndefined());
}

const OrderedObject *Value::asObject() const
{
    const auto *p = std::get_if<std::shared_ptr<const OrderedObject>>(&_v);
    return p ? p->get() : nullptr;
}

const OrderedArray *Value::asArray() const
{
    const auto *p = std::get_if<std::shared_ptr<const OrderedArray>>(&_v);
    return p ? p->get() : nullptr;
}

QJsonValue Value::toQJsonValue() const
{
    if (const auto *plain = std::get_if<QJsonValue>(&_v))
        return *plain;
    if (const OrderedObject *object = asObject())
        return object->toQJsonObject();
    // With neither a plain value nor an object in the variant, only the array remains, so
    // asArray() is not null here.
    return asArray()->toQJsonArray();
}

void Value::writeTo(QByteArray &out) const
{
    if (const auto *plain = std::get_if<QJsonValue>(&_v))
        writeQJson(out, *plain);
    else if (const OrderedObject *object = asObject())
        object->writeTo(out);
    else
        asArray()->writeTo(out);
}

OrderedObject::OrderedObject(std::initializer_list<std::pair<QString, Value>> members)
{
    // Goes through insert, so a key repeated in the list keeps its first position and takes its
    // last value.
    for (const auto &member : members)
        insert(member.first, member.second);
}

OrderedObject OrderedObject::fromQJsonObject(const QJsonObject &object)
{
    OrderedObject result;
    // Members arrive in QJsonObject's key order, which becomes the stored order.
    result._members.reserve(size_t(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it)
        result._members.emplace_back(it.key(), Value(it.value()));
    return result;
}

OrderedObject &OrderedObject::insert(const QString &key, Value value)
{
    // Each insert searches the members linearly; an existing key keeps its position, and only its
    // value is replaced.
    for (auto &member : _members) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    _members.emplace_back(key, std::move(value));
    return *this;
}

bool OrderedObject::contains(const QString &key) const
{
    for (const auto &member : _members)
        if (member.first == key)
            return true;
    return false;
}

Value OrderedObject::value(const QString &key) const
{
    for (const auto &member : _members)
        if (member.first == key)
            return member.second;
    // A missing key gives an undefined value, which isNull also reports as null and writeTo leaves
    // out.
    return Value(QJsonValue(QJsonValue::Undefined));
}

void OrderedObject::remove(const QString &key)
{
    // Removes every member with the key; since insert keeps keys unique, that is at most one.
    std::erase_if(_members, [&](const auto &member) { return member.first == key; });
}

QList<QString> OrderedObject::keys() const
{
    QList<QString> result;
    result.reserve(size());
    for (const auto &member : _members)
        result << member.first;
    return result;
}

QJsonObject OrderedObject::toQJsonObject() const
{
    QJsonObject object;
    for (const auto &member : _members)
        object.insert(member.first, member.second.toQJsonValue());
    return object;
}

QByteArray OrderedObject::toJsonText() const
{
    QByteArray out;
    writeTo(out);
    return out;
}

void OrderedObject::writeTo(QByteArray &out) const
{
    out += '{';
    bool first = true;
    for (const auto &member : _members) {
        if (member.second.isUndefined())
            continue; // as QJsonObject leaves it out
        if (!first)
            out += ',';
        first = false;
        writeString(out, member.first);
        out += ':';
        member.second.writeTo(out);
    }
    out += '}';
}

OrderedArray::OrderedArray(std::initializer_list<Value> elements)
    : _elements(elements)
{
}

OrderedArray &OrderedArray::append(Value value)
{
    _elements.push_back(std::move(value));
    return *this;
}

QJsonArray OrderedArray::toQJsonArray() const
{
    QJsonArray array;
    for (const Value &element : _elements)
        array.append(element.toQJsonValue());
    return array;
}

QByteArray OrderedArray::toJsonText() const
{
    QByteArray out;
    writeTo(out);
    return out;
}

void OrderedArray::writeTo(QByteArray &out) const
{
    out += '[';
    bool first = true;
    for (const Value &element : _elements) {
        if (!first)
            out += ',';
        first = false;
        element.writeTo(out);
    }
    out += ']';
}

// Uses the same writer as the ordered containers, so numbers and strings come out exactly as they
// do inside an OrderedObject.
QByteArray toJsonText(const QJsonValue &value)
{
    QByteArray out;
    writeQJson(out, value);
    return out;
}

OrderedArray stringArray(const QList<QString> &texts)
{
    OrderedArray array;
    for (const QString &text : texts)
        array.append(Value(text));
    return array;
}

} // namespace quillane::json
