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

// The unit a temperature is shown with when the server names none.
inline constexpr QStringView fallbackTemperatureUnit = u"°F";

// A unit the server sent (an attribute such as "unit_of_measurement" or
// "temperature_unit", or the home's unit system): its text, or `fallback`
// when it is absent, not a text or empty.
QString unitOr(const QJsonValue &unit, QStringView fallback);

// A temperature as the cards, the top-sensor pills and the dialogs show it:
// rounded to the nearest whole number, halves away from zero, followed by the
// unit the server gave ("73°F" for 72.5 in °F, "21°C" for 21.2 in °C). The
// value is not converted. An empty unit gives "°F".
// A value that is not a number (readReal), that has no nearest whole number
// (an infinity or not-a-number) or whose whole number does not fit in 64 bits
// gives "--".
QString formatTemp(const QJsonValue &value, QStringView unit = fallbackTemperatureUnit);
QString formatTemp(std::optional<double> value, QStringView unit = fallbackTemperatureUnit);
QString formatTemp(double value, QStringView unit = fallbackTemperatureUnit);

} // namespace quillane
