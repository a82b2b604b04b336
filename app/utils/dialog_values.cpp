/*
 * Helpers that turn entity values and server replies into what the dialogs show or send: rounded
 * and clamped numbers, slider divisions, labels, weekdays, readings, icon names, stream addresses
 * and chat lines. None of them keeps state between calls.
 */
#include "utils/dialog_values.h"

#include "utils/app_error.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quillane::dialog_values {

std::optional<qint64> roundedWhole(double value)
{
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::round(value); // halves away from zero
    // Beyond 2^53, neighbouring integers are no longer all representable, so the rounded value may
    // not be the whole number meant; such values give none rather than an inexact integer.
    if (std::fabs(rounded) > exactLimit)
        return std::nullopt;
    return qint64(rounded);
}

QString wholeNumberText(double value)
{
    const std::optional<qint64> whole = roundedWhole(value);
    return whole ? QString::number(*whole) : QStringLiteral("--");
}

double clampedTo(double value, double low, double high)
{
    // std::clamp passes NaN through unchanged, so it is mapped to low first.
    if (std::isnan(value))
        return low;
    return std::clamp(value, low, high);
}

double brightnessFraction(std::optional<int> brightness)
{
    if (!brightness)
        return 1.0;
    // Example: 128 gives 128/255, about 0.502; values outside 0..255 are clamped to 0 or 1.
    return clampedTo(*brightness / 255.0, 0.0, 1.0);
}

int brightnessLevel(double fraction)
{
    // Example: 0.5 gives round(127.5) = 128; a NaN fraction gives 0 through clampedTo.
    return int(std::round(clampedTo(fraction, 0.0, 1.0) * 255));
}

int stepDivisions(double minimum, double maximum, double step)
{
    const double count = std::round((maximum - minimum) / step);
    // The negated comparisons also reject NaN bounds or a NaN step. Example: 0 to 100 by 0.5 gives
    // 200 divisions, while 0 to 1 by 0.7 rounds 1.43 down to 1.
    if (!std::isfinite(count) || !(minimum < maximum) || !(step > 0) || count < 1 || count > maxDivisions)
        return 0;
    return int(count);
}

QString modeLabel(const QString &mode)
{
    QStringList parts = mode.split(u'_');
    for (QString &part : parts) {
        if (!part.isEmpty())
            part = part.left(1).toUpper() + part.mid(1);
    }
    return parts.join(u' ');
}

QString forecastWeekday(const std::optional<QString> &dateTime)
{
    static const QString none = QStringLiteral("--");
    if (!dateTime)
        return none;
    // Extended (2024-01-15T10:00:00.123+01:00) and basic (20240115T100000Z)
    // forms; "T" or a blank between date and time.
    static const QRegularExpression iso(QStringLiteral("^([+-]?\\d{4,6})(?:-(\\d{2})-(\\d{2})|(\\d{2})(\\d{2}))"
                                                       "(?:[T ](\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:[.,]\\d{1,9})?)?)?"
                                                       "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const QRegularExpressionMatch match = iso.match(dateTime->trimmed());
    if (!match.hasMatch())
        return none;
    const int year = match.captured(1).toInt();
    // Groups 2 and 3 hold the extended form's month and day, and 4 and 5 the basic form's; only
    // one of the two pairs matches.
    const int month = (match.hasCaptured(2) ? match.captured(2) : match.captured(4)).toInt();
    const int day = (match.hasCaptured(3) ? match.captured(3) : match.captured(5)).toInt();
    const QDate date(year, month, day);
    if (!date.isValid())
        return none;
    // The time is only range-checked, never used, because the weekday comes from the written date;
    // a time such as 24:00 gives "--".
    if (match.hasCaptured(6)) {
        const int hour = match.captured(6).toInt();
        const int minute = match.hasCaptured(7) ? match.captured(7).toInt() : 0;
        const int second = match.hasCaptured(8) ? match.captured(8).toInt() : 0;
        if (hour > 23 || minute > 59 || second > 59)
            return none;
    }
    // A fixed English locale keeps the abbreviation independent of the system language.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("ddd"));
}

QString readingText(std::optional<double> value)
{
    if (!value)
        return QStringLiteral("--");
    const double v = *value;
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Whole numbers below 1e21 are written in fixed notation with ".0" appended, so 65 gives
    // "65.0"; larger values and fractions take the shortest round-tripping form, so 64.5 gives
    // "64.5".
    if (v == std::trunc(v) && std::fabs(v) < 1e21)
        return QString::number(v, 'f', 0) + QStringLiteral(".0");
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString weatherIconName(const std::optional<QString> &condition)
{
    const QString c = condition.value_or(QString()).toLower();
    if (c == u"sunny")
        return QStringLiteral("wb_sunny");
    if (c == u"cloudy")
        return QStringLiteral("cloud");
    if (c == u"partlycloudy")
        return QStringLiteral("wb_cloudy");
    if (c == u"rainy")
        return QStringLiteral("umbrella");
    if (c == u"snowy")
        return QStringLiteral("ac_unit");
    if (c == u"lightning" || c == u"lightning-rainy")
        return QStringLiteral("flash_on");
    if (c == u"windy")
        return QStringLiteral("air");
    if (c == u"fog")
        return QStringLiteral("blur_on");
    return QStringLiteral("cloud_queue");
}

QString cameraStreamAddress(const QString &serverUrl, const QString &entityId)
{
    const QString base = serverUrl.endsWith(u'/') ? serverUrl.chopped(1) : serverUrl;
    return base + QStringLiteral("/api/camera_proxy_stream/") + entityId;
}

ChatReply chatReply(const QJsonObject &result)
{
    static const QString fallback = QStringLiteral("I couldn't process that request.");
    static const char *const path[] = { "response", "speech", "plain", "speech" };
    QJsonValue level = result;
    // Servers before 2023 answer with the inner object itself, without the
    // "response" wrapper: the walk then starts one level down.
    std::size_t first = 0;
    // The older shape is recognised only when there is no "response" key but there is a top-level
    // "speech". Example: {"speech":{"plain":{"speech":"Hi"}}} starts the walk at index 1 and
    // yields "Hi".
    if (!result.contains(QLatin1String("response")) && result.contains(QLatin1String("speech")))
        first = 1;
    for (std::size_t i = first; i < std::size(path); ++i) {
        // On the first pass level is the result object itself, so path[i - 1] is only read when i
        // is at least 1.
        if (!level.isObject())
            return { QStringLiteral("Error: Exception: Unexpected conversation result: \"%1\" is not a map")
                         .arg(QLatin1String(path[i - 1])),
                true };
        level = level.toObject().value(QLatin1String(path[i]));
        // A missing or null value at any step is not an error: the chat shows the fallback text
        // with isError false.
        if (level.isUndefined() || level.isNull())
            return { fallback, false };
    }
    if (!level.isString())
        return { QStringLiteral("Error: Exception: Unexpected conversation result: the speech is not a text"), true };
    return { level.toString(), false };
}

QString chatErrorLine(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("Error: Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const AppError &appError) {
        // Only a non-empty string message in the server's error object is used; anything else
        // falls through to the exception's generic text.
        const QJsonValue message = appError.errorValue().toObject().value(QStringLiteral("message"));
        if (message.isString() && !message.toString().isEmpty())
            return QStringLiteral("Error: ") + message.toString();
    } catch (...) {
    }
    return QStringLiteral("Error: ") + errorText(error);
}

} // namespace quillane::dialog_values
