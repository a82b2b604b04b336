#include "ordered_json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace quillane::json {
namespace {

void writeString(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void writeNumber(QByteArray &out, double d)
{
    if (!std::isfinite(d)) { // JSON has no infinities; Qt writes them as null too
        out += "null";
        return;
    }
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        out += QByteArray::number(static_cast<qint64>(d));
        return;
    }
    out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

void writeQJson(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        writeNumber(out, value.toDouble());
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
Value::Value(OrderedObject object)
    : _v(std::make_shared<const OrderedObject>(std::move(object)))
{
}
Value::Value(OrderedArray array)
    : _v(std::make_shared<const OrderedArray>(std::move(array)))
{
}

bool Value::isNull() const
{
    const auto *plain = std::get_if<QJsonValue>(&_v);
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
    for (const auto &member : members)
        insert(member.first, member.second);
}

OrderedObject OrderedObject::fromQJsonObject(const QJsonObject &object)
{
    OrderedObject result;
    result._members.reserve(size_t(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it)
        result._members.emplace_back(it.key(), Value(it.value()));
    return result;
}

OrderedObject &OrderedObject::insert(const QString &key, Value value)
{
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
    return Value(QJsonValue(QJsonValue::Undefined));
}

void OrderedObject::remove(const QString &key)
{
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
