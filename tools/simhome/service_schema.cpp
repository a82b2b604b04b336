/*
 * Gives service behaviours voluptuous-style readers and checks for their data, with the matching
 * error texts. Each reader returns nullopt for an absent key and otherwise a coerced value, and
 * throws a Failure on bad input. invalid() and the explicit throws give InvalidFormat, and
 * refuse() gives Validation. Messages name the offending place as "@ data['key']", with an index
 * for list elements.
 */
#include "service_schema.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace simhome::schema {
namespace {

QString where(const QString &key)
{
    // Example: key "brightness" gives " for dictionary value @ data['brightness']".
    return u" for dictionary value @ data['"_s + key + u"']"_s;
}

QString numberText(double value)
{
    // Up to fifteen significant digits without trailing zeros: 255 prints as "255" and 0.5 as
    // "0.5".
    return QString::number(value, 'g', 15);
}

// vol.Coerce(float): numbers, numeric texts and booleans.
std::optional<double> toNumber(const QJsonValue &value)
{
    // Texts are trimmed before parsing, so " 12.5 " gives 12.5. Null, lists, objects and
    // non-numeric texts give nullopt.
    if (value.isDouble())
        return value.toDouble();
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

void checkRange(double value, double min, double max, const QString &key)
{
    // Both bounds are inclusive. min is checked first, so a value below it always reports the "at
    // least" message.
    if (value < min)
        invalid(u"value must be at least "_s + numberText(min), key);
    if (value > max)
        invalid(u"value must be at most "_s + numberText(max), key);
}

} // namespace

void invalid(const QString &message, const QString &key)
{
    throw Failure { FailureKind::InvalidFormat, message + where(key) };
}

void refuse(const QString &message)
{
    throw Failure { FailureKind::Validation, message };
}

const QStringList &targetKeys()
{
    static const QStringList keys { u"entity_id"_s, u"device_id"_s, u"area_id"_s, u"floor_id"_s, u"label_id"_s };
    return keys;
}

void allowOnly(const QJsonObject &data, const QStringList &fields, bool withTargetKeys)
{
    for (auto it = data.begin(); it != data.end(); ++it) {
        // Each key must be in fields, or be a target key when withTargetKeys is set. The first
        // offending key in the object's key order is named.
        if (!fields.contains(it.key()) && !(withTargetKeys && targetKeys().contains(it.key())))
            throw Failure { FailureKind::InvalidFormat, u"extra keys not allowed @ data['"_s + it.key() + u"']"_s };
    }
}

void require(const QJsonObject &data, const QString &key)
{
    // A key that is present with a null value still counts as provided.
    if (!data.contains(key))
        throw Failure { FailureKind::InvalidFormat, u"required key not provided @ data['"_s + key + u"']"_s };
}

std::optional<int> integer(const QJsonObject &data, const QString &key, int min, int max)
{
    if (!data.contains(key))
        return std::nullopt;
    const QJsonValue value = data.value(key);
    std::optional<double> d;
    if (value.isString()) { // int("12") works, int("12.5") does not
        bool ok = false;
        const int i = value.toString().trimmed().toInt(&ok);
        if (ok)
            d = i;
    } else {
        d = toNumber(value);
    }
    // Null, lists, objects and texts such as "12.5" arrive here without a value.
    if (!d)
        invalid(u"expected int"_s, key);
    const int result = int(*d); // truncates like Python's int()
    // The range is checked after truncation: with max 255, the value 255.7 becomes 255 and passes.
    checkRange(result, min, max, key);
    return result;
}

std::optional<int> clampedInteger(const QJsonObject &data, const QString &key, int min, int max)
{
    // Coerced with the full int range so no size is refused, then clamped: 300 with 0..255 gives
    // 255, and -5 gives 0.
    const std::optional<int> value = integer(data, key, INT_MIN, INT_MAX);
    if (!value)
        return std::nullopt;
    return std::clamp(*value, min, max);
}

std::optional<double> number(const QJsonObject &data, const QString &key, double min, double max)
{
    if (!data.contains(key))
        return std::nullopt;
    // Unlike integer(), texts may carry decimals and nothing is truncated: "0.5" gives 0.5.
    const std::optional<double> d = toNumber(data.value(key));
    if (!d)
        invalid(u"expected float"_s, key);
    checkRange(*d, min, max, key);
    return d;
}

std::optional<bool> boolean(const QJsonObject &data, const QString &key)
{
    if (!data.contains(key))
        return std::nullopt;
    const QJsonValue value = data.value(key);
    if (value.isBool())
        return value.toBool();
    // Any nonzero number is true, so 2 and 0.1 both give true.
    if (value.isDouble())
        return value.toDouble() != 0;
    if (value.isString()) {
        // Lowercased but not trimmed, so "ON" is accepted and " on" is refused.
        const QString text = value.toString().toLower();
        if (text == u"1"_s || text == u"true"_s || text == u"yes"_s || text == u"on"_s || text == u"enable"_s)
            return true;
        if (text == u"0"_s || text == u"false"_s || text == u"no"_s || text == u"off"_s || text == u"disable"_s)
            return false;
        invalid(u"invalid boolean value "_s + value.toString(), key);
    }
    // Null, lists and objects end here.
    invalid(u"invalid boolean value"_s, key);
}

std::optional<QString> string(const QJsonObject &data, const QString &key)
{
    if (!data.contains(key))
        return std::nullopt;
    const QJsonValue value = data.value(key);
    if (value.isNull())
        invalid(u"string value is None"_s, key);
    if (value.isArray() || value.isObject())
        invalid(u"value should be a string"_s, key);
    // Booleans become the texts "True" and "False".
    if (value.isBool())
        return value.toBool() ? u"True"_s : u"False"_s;
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers print without a decimal part (3.0 gives "3"); others use 17 significant
        // digits, so 0.1 gives "0.10000000000000001".
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d, 'g', 17);
    }
    return value.toString();
}

std::optional<QList<double>> numbers(
    const QJsonObject &data, const QString &key, const QList<std::pair<double, double>> &ranges)
{
    if (!data.contains(key))
        return std::nullopt;
    const QJsonValue value = data.value(key);
    if (!value.isArray())
        invalid(u"expected a list"_s, key);
    const QJsonArray array = value.toArray();
    // The list length must equal the number of ranges, and each element is checked against the
    // range at its own index.
    if (array.size() != ranges.size())
        invalid(u"length of value must be exactly "_s + QString::number(ranges.size()), key);
    QList<double> result;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const std::optional<double> d = toNumber(array.at(i));
        if (!d)
            throw Failure { FailureKind::InvalidFormat,
                u"expected float @ data['"_s + key + u"']["_s + QString::number(i) + u"]"_s };
        if (*d < ranges[i].first || *d > ranges[i].second)
            throw Failure { FailureKind::InvalidFormat,
                u"value must be between "_s + numberText(ranges[i].first) + u" and "_s + numberText(ranges[i].second)
                    + u" @ data['"_s + key + u"']["_s + QString::number(i) + u"]"_s };
        result << *d;
    }
    return result;
}

std::optional<QString> oneOf(const QJsonObject &data, const QString &key, const QStringList &choices)
{
    // Coerced with string() first, so the number 1 matches the choice "1" and null is refused
    // before the choices are checked.
    const std::optional<QString> text = string(data, key);
    if (text && !choices.contains(*text))
        invalid(u"value must be one of ["_s + u"'"_s + choices.join(u"', '"_s) + u"']"_s, key);
    return text;
}

bool validEntityId(const QString &entityId)
{
    // Two parts of lowercase letters, digits and underscores joined by one dot. Neither part may
    // start or end with "_", and "__" may not appear: "light.kitchen_1" passes, "light._a" and
    // "a.b.c" fail.
    static const QRegularExpression pattern(u"^(?!.+__)(?!_)[\\da-z_]+(?<!_)\\.(?!_)[\\da-z_]+(?<!_)$"_s);
    return pattern.match(entityId).hasMatch();
}

QStringList entityIds(const QJsonValue &value, const QString &key)
{
    QStringList ids;
    if (value.isString()) {
        const QString text = value.toString();
        // "all" and "none" in any case come back alone and lowercased, without the id check.
        if (text.toLower() == u"all"_s || text.toLower() == u"none"_s)
            return { text.toLower() };
        // "light.a, Light.B" gives ["light.a", "light.b"]; a trailing comma leaves an empty part,
        // which then fails the check.
        for (const QString &part : text.split(u','))
            ids << part.trimmed().toLower();
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (!item.isString())
                invalid(u"Entity IDs should be a comma separated string or a list"_s, key);
            ids << item.toString().trimmed().toLower();
        }
    } else if (!value.isNull() && !value.isUndefined()) {
        invalid(u"Entity IDs should be a comma separated string or a list"_s, key);
    }
    for (const QString &id : std::as_const(ids))
        if (!validEntityId(id))
            invalid(u"Entity "_s + id + u" is neither a valid entity ID nor a valid UUID"_s, key);
    return ids;
}

// Lowercases, keeps ASCII letters and digits, turns each run of other characters into one "_",
// drops leading runs and chops trailing ones. Example: "  Living Room #2!" gives "living_room_2";
// accented letters count as other characters.
QString slugify(const QString &text)
{
    QString slug;
    bool underscore = false;
    for (const QChar c : text.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            slug += c;
            underscore = false;
        } else if (!underscore && !slug.isEmpty()) {
            slug += u'_';
            underscore = true;
        }
    }
    while (slug.endsWith(u'_'))
        slug.chop(1);
    return slug;
}

} // namespace simhome::schema
