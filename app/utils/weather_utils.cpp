#include "weather_utils.h"

#include <cmath>

namespace quillane {
namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Skips a run of ASCII digits from position i; returns how many were skipped.
qsizetype skipDigits(QStringView text, qsizetype &i)
{
    const qsizetype start = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i - start;
}

bool isDecimalNumber(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype digits = skipDigits(text, i);
    if (i < text.size() && text[i] == u'.') {
        ++i;
        digits += skipDigits(text, i);
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (skipDigits(text, i) == 0)
            return false;
    }
    return i == text.size();
}

} // namespace

std::optional<double> parseReal(QStringView text)
{
    text = text.trimmed();
    if (!isDecimalNumber(text))
        return std::nullopt;
    // The syntax is checked above, so a false "ok" only means the value is out
    // of the double's range; Qt then gives an infinity (too large), which is
    // no number to show or send, or zero (too small), which is close enough.
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<double> readReal(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return std::nullopt;
        return number;
    }
    case QJsonValue::String:
        return parseReal(value.toString());
    default:
        return std::nullopt;
    }
}

QString unitOr(const QJsonValue &unit, QStringView fallback)
{
    const QString text = unit.toString();
    return text.isEmpty() ? fallback.toString() : text;
}

QString formatTemp(double value, QStringView unit)
{
    // 2^63: the first whole number that no longer fits in a qint64.
    constexpr double int64Limit = 9223372036854775808.0;
    const double rounded = std::round(value); // halves away from zero
    if (!std::isfinite(rounded) || rounded >= int64Limit || rounded < -int64Limit)
        return QStringLiteral("--");
    return QString::number(static_cast<qint64>(rounded)) + (unit.isEmpty() ? fallbackTemperatureUnit : unit);
}

QString formatTemp(std::optional<double> value, QStringView unit)
{
    return value ? formatTemp(*value, unit) : QStringLiteral("--");
}

QString formatTemp(const QJsonValue &value, QStringView unit)
{
    return formatTemp(readReal(value), unit);
}

} // namespace quillane
