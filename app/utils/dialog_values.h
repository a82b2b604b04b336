#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

// The values the entity dialogs work out from an entity, kept apart from the
// widgets so they can be checked on their own.
namespace quillane::dialog_values {

// A whole number as the dialogs show and send it: rounded to the nearest
// integer, halves away from zero; none for a value that is not finite or
// lies beyond the integers a double holds exactly (2^53).
std::optional<qint64> roundedWhole(double value);
// roundedWhole as text, "--" without one.
QString wholeNumberText(double value);

// `value` within [low, high]; a value that is not a number gives `low`.
double clampedTo(double value, double low, double high);

// A light's brightness (0 to 255) as a fraction 0 to 1, clamped; 1 when the
// light reports none.
double brightnessFraction(std::optional<int> brightness);
// A fraction (clamped to 0..1) as the brightness level to send, 0 to 255.
int brightnessLevel(double fraction);

// The number of equal steps of `step` from `minimum` to `maximum`, rounded;
// 0 (a slider that moves continuously) when the range or the step is not
// finite, the range is empty or reversed, or the count is beyond maxDivisions.
constexpr int maxDivisions = 10000;
int stepDivisions(double minimum, double maximum, double step);

// A mode text as a chip label: split at "_", each part's first character
// upper-cased, the parts joined with blanks ("heat_cool" -> "Heat Cool").
QString modeLabel(const QString &mode);

// The weekday of a forecast date-time as "Sun" ... "Sat", or "--" when the
// text is absent or not an ISO 8601 date or date-time. The weekday is that of
// the date as written: a zone designator never moves it to another day.
QString forecastWeekday(const std::optional<QString> &dateTime);

// A weather reading as the details row writes it: the shortest form that
// reads back as the same number, whole numbers with ".0" ("65.0", "64.5"),
// "--" when absent.
QString readingText(std::optional<double> value);

// The Material icon name of a weather condition (compared in lower case).
QString weatherIconName(const std::optional<QString> &condition);

// The camera proxy stream address of a camera on the server at `serverUrl`
// (one trailing "/" of it dropped).
QString cameraStreamAddress(const QString &serverUrl, const QString &entityId);

// What a "conversation/process" result gives the chat: the text at
// "response" > "speech" > "plain" > "speech" (or, in the older shape without
// "response", at "speech" > "plain" > "speech"); a missing or null level gives
// the reply "I couldn't process that request."; a level that is not a map,
// or a final value that is not a text, is a malformed result.
struct ChatReply {
    QString text;
    bool isError = false;
};
ChatReply chatReply(const QJsonObject &result);
// The chat line for a failed request: "Error: " and the failure's text; for
// an error object the server sent ({"code", "message"}), its message.
QString chatErrorLine(std::exception_ptr error);

} // namespace quillane::dialog_values
