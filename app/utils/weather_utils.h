#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillane {

// A decimal number written as text: an optional sign, digits with an optional
// decimal point (".5" and "5." included), an optional exponent ("e" or "E",
// optional sign, digits), white space around it ignored. Anything else, such
// as "", "inf", "nan", "0x10" or "1,5", gives none. A number too large for a
// double ("1e400") gives none too, one too small gives zero.
std::optional<double> parseReal(QStringView text);

// An attribute read as a real number: a finite JSON number as it is, a text by
// parseReal, any other value (null, undefined, a bool, a list, a map, an
// infinity or not-a-number) none.
// Never fails.
std::optional<double> readReal(const QJsonValue &value);

// A temperature as the cards, the top-sensor pills and the weather view show
// it: rounded to the nearest whole number, halves away from zero, followed by
// "°F" ("73°F" for 72.5). The value is not converted; the unit is always "°F".
// A value that is not a number (readReal), that has no nearest whole number
// (an infinity or not-a-number) or whose whole number does not fit in 64 bits
// gives "--".
QString formatTemp(const QJsonValue &value);
QString formatTemp(std::optional<double> value);
QString formatTemp(double value);

} // namespace quillane
