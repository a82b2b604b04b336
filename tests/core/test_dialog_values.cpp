/*
 * Checks the helpers that turn raw values into the text and numbers the dialogs show. These
 * include mode labels, whole-number text with "--" for values no integer holds, brightness between
 * a 0–255 level and a fraction, slider step counts, forecast weekday names, sensor readings,
 * weather icon names, camera stream addresses, and chat replies and error lines. Each check is a
 * data-driven pair: the _data slot builds named rows and the matching slot fetches one row and
 * compares a single helper's result. init makes any unexpected warning fail the current row. main
 * fixes the process time zone before the tests run, which the weekday rows rely on.
 */
#include "support/warnings.h"
#include "utils/app_error.h"
#include "utils/dialog_values.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>
#include <ctime>
#include <limits>

using namespace quillane;
using namespace quillane::dialog_values;
using namespace Qt::StringLiterals;

class TestDialogValues : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function, so a warning logged by any helper fails that row.
    void init() { failOnUnexpectedWarnings(); }
    void modeLabel_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("label");
        // Underscores become spaces and the first letter of each part is upper-cased, with the
        // rest left as written: "eco_MODE" gives "Eco MODE", and "_a__b_" keeps its empty parts as
        // " A  B ".
        QTest::newRow("two parts") << u"heat_cool"_s << u"Heat Cool"_s;
        QTest::newRow("fan only") << u"fan_only"_s << u"Fan Only"_s;
        QTest::newRow("one part") << u"auto"_s << u"Auto"_s;
        QTest::newRow("rest unchanged") << u"eco_MODE"_s << u"Eco MODE"_s;
        QTest::newRow("empty parts stay empty") << u"_a__b_"_s << u" A  B "_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void modeLabel()
    {
        QFETCH(QString, mode);
        QFETCH(QString, label);
        QCOMPARE(dialog_values::modeLabel(mode), label);
    }

    void wholeNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        const double inf = std::numeric_limits<double>::infinity();
        // Halves round away from zero in both directions: 21.5 gives 22 and -2.5 gives -3.
        QTest::newRow("half up") << 21.5 << u"22"_s;
        QTest::newRow("half away from zero") << -2.5 << u"-3"_s;
        QTest::newRow("below half") << 21.4 << u"21"_s;
        // 2^53 is the largest double below which every integer is exact. 1e300, its negative,
        // infinity and NaN have no whole number, so they give "--".
        QTest::newRow("largest exact") << 9007199254740992.0 << u"9007199254740992"_s;
        QTest::newRow("beyond the integers") << 1e300 << u"--"_s;
        QTest::newRow("far below") << -1e300 << u"--"_s;
        QTest::newRow("infinite") << inf << u"--"_s;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"--"_s;
    }
    void wholeNumbers()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(wholeNumberText(value), text);
        // roundedWhole has a value exactly when the text is not "--", so the two helpers agree on
        // which inputs are whole numbers.
        QCOMPARE(roundedWhole(value).has_value(), text != u"--"_s);
    }

    void brightness_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("fraction");
        // The fraction is the level over 255, clamped to 0..1: 300 gives 1.0 and -5 gives 0.0.
        QTest::newRow("full") << 255 << 1.0;
        QTest::newRow("none") << 0 << 0.0;
        QTest::newRow("above 255") << 300 << 1.0;
        QTest::newRow("negative") << -5 << 0.0;
    }
    void brightness()
    {
        QFETCH(int, level);
        QFETCH(double, fraction);
        QCOMPARE(brightnessFraction(level), fraction);
        // An absent brightness counts as full, whatever the row.
        QCOMPARE(brightnessFraction(std::nullopt), 1.0);
    }

    void brightnessLevel_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("level");
        QTest::newRow("full") << 1.0 << 255;
        QTest::newRow("none") << 0.0 << 0;
        // The fraction times 255 is rounded half up and clamped. For example, 0.5 gives 127.5 and
        // then 128, 0.002 gives 0.51 and then 1, 0.998 gives 254.49 and then 254, and 2.0 and -0.5
        // clamp to 255 and 0.
        QTest::newRow("half: 127.5 rounds up") << 0.5 << 128;
        QTest::newRow("a quarter: 63.75") << 0.25 << 64;
        QTest::newRow("a tenth: 25.5") << 0.1 << 26;
        QTest::newRow("0.51 rounds to one") << 0.002 << 1;
        QTest::newRow("0.255 rounds to none") << 0.001 << 0;
        QTest::newRow("254.49 rounds down") << 0.998 << 254;
        QTest::newRow("above full") << 2.0 << 255;
        QTest::newRow("below none") << -0.5 << 0;
    }
    void brightnessLevel()
    {
        QFETCH(double, fraction);
        QFETCH(int, level);
        QCOMPARE(dialog_values::brightnessLevel(fraction), level);
    }

    void stepDivisions_data()
    {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("divisions");
        // The span divided by the step, rounded to the nearest whole: (35 - 7) / 1 is 28, 20.4
        // gives 20 and 20.6 gives 21.
        QTest::newRow("7 to 35") << 7.0 << 35.0 << 1.0 << 28;
        QTest::newRow("rounded") << 10.0 << 30.4 << 1.0 << 20;
        QTest::newRow("rounded up") << 10.0 << 30.6 << 1.0 << 21;
        // 0.3 / 0.1 is 2.9999999999999996 in binary.
        QTest::newRow("tenths") << 0.0 << 0.3 << 0.1 << 3;
        // A reversed or empty span has no divisions.
        QTest::newRow("reversed") << 30.0 << 10.0 << 1.0 << 0;
        QTest::newRow("empty") << 20.0 << 20.0 << 1.0 << 0;
        // The span 2e308 overflows a double to infinity, and 1e12 steps exceed maxDivisions. Both
        // give 0, while a span of exactly maxDivisions steps is kept.
        QTest::newRow("span beyond a double") << -1e308 << 1e308 << 1.0 << 0;
        QTest::newRow("too many steps") << 0.0 << 1e12 << 1.0 << 0;
        QTest::newRow("at the limit") << 0.0 << double(maxDivisions) << 1.0 << maxDivisions;
        // A zero step gives 0 rather than dividing by zero.
        QTest::newRow("no step") << 0.0 << 10.0 << 0.0 << 0;
    }
    void stepDivisions()
    {
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(int, divisions);
        QCOMPARE(dialog_values::stepDivisions(minimum, maximum, step), divisions);
    }

    // The process runs in America/New_York (see main): a conversion to local
    // time or to UTC would move these dates.
    void forecastWeekday_data()
    {
        // A QVariant column separates the absent row, which becomes nullopt, from the empty-string
        // row, which is present but unparsable.
        QTest::addColumn<QVariant>("dateTime"); // invalid: absent
        QTest::addColumn<QString>("weekday");
        QTest::newRow("absent") << QVariant() << u"--"_s;
        QTest::newRow("midnight, no zone") << QVariant(u"2024-01-15T00:00:00"_s) << u"Mon"_s;
        QTest::newRow("UTC midnight stays Monday") << QVariant(u"2024-01-15T00:00:00Z"_s) << u"Mon"_s;
        // The weekday comes from the written date, with the offset not applied. 23:00-05:00 on
        // Monday is Tuesday 04:00 UTC, and 01:00+09:00 on Monday is Sunday 16:00 UTC, yet both
        // show Mon.
        QTest::newRow("late with an offset stays Monday") << QVariant(u"2024-01-15T23:00:00-05:00"_s) << u"Mon"_s;
        QTest::newRow("early with a positive offset") << QVariant(u"2024-01-15T01:00:00+09:00"_s) << u"Mon"_s;
        QTest::newRow("microseconds") << QVariant(u"2024-01-15T10:00:00.123456+00:00"_s) << u"Mon"_s;
        QTest::newRow("date only") << QVariant(u"2024-01-14"_s) << u"Sun"_s;
        QTest::newRow("blank separator") << QVariant(u"2024-01-20 12:00"_s) << u"Sat"_s;
        QTest::newRow("basic form") << QVariant(u"20240116T000000Z"_s) << u"Tue"_s;
        // 02:30 does not exist on that night in New York because the clocks skip an hour. The date
        // still gives Sun.
        QTest::newRow("local time in a DST gap") << QVariant(u"2024-03-10T02:30:00"_s) << u"Sun"_s;
        QTest::newRow("leap day") << QVariant(u"2024-02-29"_s) << u"Thu"_s;
        // 2023 is not a leap year, so an impossible date gives "--" like any other unparsable
        // text.
        QTest::newRow("no such day") << QVariant(u"2023-02-29"_s) << u"--"_s;
        QTest::newRow("hour 25") << QVariant(u"2024-01-15T25:00:00"_s) << u"--"_s;
        QTest::newRow("a word") << QVariant(u"tomorrow"_s) << u"--"_s;
        QTest::newRow("empty") << QVariant(QString()) << u"--"_s;
        // The whole text must parse; a valid date followed by extra characters is rejected.
        QTest::newRow("trailing junk") << QVariant(u"2024-01-15T00:00:00Zjunk"_s) << u"--"_s;
    }
    void forecastWeekday()
    {
        QFETCH(QVariant, dateTime);
        QFETCH(QString, weekday);
        // An invalid variant becomes nullopt and a valid one becomes its text, matching the
        // column's two meanings.
        const std::optional<QString> text = dateTime.isValid() ? std::optional(dateTime.toString()) : std::nullopt;
        QCOMPARE(dialog_values::forecastWeekday(text), weekday);
    }

    void readingText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        // Whole values keep one decimal ("65.0"), and other values use the shortest text that
        // reads back exactly. For example, 0.1 + 0.2 prints as 0.30000000000000004.
        QTest::newRow("whole") << QVariant(65.0) << u"65.0"_s;
        QTest::newRow("half") << QVariant(64.5) << u"64.5"_s;
        QTest::newRow("pressure") << QVariant(1013.0) << u"1013.0"_s;
        QTest::newRow("shortest") << QVariant(0.1 + 0.2) << u"0.30000000000000004"_s;
        QTest::newRow("negative") << QVariant(-3.25) << u"-3.25"_s;
        QTest::newRow("zero") << QVariant(0.0) << u"0.0"_s;
        QTest::newRow("absent") << QVariant() << u"--"_s;
    }
    void readingText()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(dialog_values::readingText(value.isValid() ? std::optional(value.toDouble()) : std::nullopt), text);
    }

    void weatherIcon_data()
    {
        QTest::addColumn<QVariant>("condition");
        QTest::addColumn<QString>("icon");
        // Matching ignores letter case. Both lightning forms share an icon, and unknown conditions
        // and an absent condition fall back to cloud_queue.
        QTest::newRow("sunny any case") << QVariant(u"SuNNy"_s) << u"wb_sunny"_s;
        QTest::newRow("cloudy") << QVariant(u"cloudy"_s) << u"cloud"_s;
        QTest::newRow("partlycloudy") << QVariant(u"partlycloudy"_s) << u"wb_cloudy"_s;
        QTest::newRow("rainy") << QVariant(u"rainy"_s) << u"umbrella"_s;
        QTest::newRow("snowy") << QVariant(u"snowy"_s) << u"ac_unit"_s;
        QTest::newRow("lightning") << QVariant(u"lightning"_s) << u"flash_on"_s;
        QTest::newRow("lightning-rainy") << QVariant(u"lightning-rainy"_s) << u"flash_on"_s;
        QTest::newRow("windy") << QVariant(u"windy"_s) << u"air"_s;
        QTest::newRow("fog") << QVariant(u"fog"_s) << u"blur_on"_s;
        QTest::newRow("clear-night") << QVariant(u"clear-night"_s) << u"cloud_queue"_s;
        QTest::newRow("pouring") << QVariant(u"pouring"_s) << u"cloud_queue"_s;
        QTest::newRow("hail") << QVariant(u"hail"_s) << u"cloud_queue"_s;
        QTest::newRow("none") << QVariant() << u"cloud_queue"_s;
    }
    void weatherIcon()
    {
        QFETCH(QVariant, condition);
        QFETCH(QString, icon);
        QCOMPARE(weatherIconName(condition.isValid() ? std::optional(condition.toString()) : std::nullopt), icon);
    }

    void cameraStreamAddress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("address");
        // One trailing slash is dropped before "/api/camera_proxy_stream/" and the entity id are
        // appended. "…8123//" therefore keeps one slash and ends up with two, and a server with no
        // slash gets exactly one.
        QTest::newRow("trailing slash") << u"http://ha.local:8123/"_s
                                        << u"http://ha.local:8123/api/camera_proxy_stream/camera.door"_s;
        QTest::newRow("two slashes lose one")
            << u"http://ha.local:8123//"_s << u"http://ha.local:8123//api/camera_proxy_stream/camera.door"_s;
        QTest::newRow("no slash") << u"https://ha.example"_s
                                  << u"https://ha.example/api/camera_proxy_stream/camera.door"_s;
    }
    void cameraStreamAddress()
    {
        QFETCH(QString, server);
        QFETCH(QString, address);
        QCOMPARE(dialog_values::cameraStreamAddress(server, u"camera.door"_s), address);
    }

    void chatReply_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isError");
        // Builds the newer reply shape, response.speech.plain.speech, around any JSON value. The
        // older-shape rows leave out the response level.
        const auto shaped = [](const QJsonValue &speech) {
            return QJsonObject { { u"response"_s,
                QJsonObject {
                    { u"speech"_s, QJsonObject { { u"plain"_s, QJsonObject { { u"speech"_s, speech } } } } } } } };
        };
        // Shown when the speech is missing or null. An empty speech string is a real answer and is
        // kept as it is.
        const QString fallback = u"I couldn't process that request."_s;
        QTest::newRow("spoken answer") << shaped(u"Turned on Kitchen"_s) << u"Turned on Kitchen"_s << false;
        QTest::newRow("empty answer") << shaped(u""_s) << u""_s << false;
        QTest::newRow("speech is null") << shaped(QJsonValue::Null) << fallback << false;
        QTest::newRow("no response (the older shape)")
            << QJsonObject { { u"speech"_s, QJsonObject { { u"plain"_s, QJsonObject { { u"speech"_s, u"Hi"_s } } } } } }
            << u"Hi"_s << false;
        QTest::newRow("older shape, speech is null") << QJsonObject {
            { u"speech"_s, QJsonObject { { u"plain"_s, QJsonObject { { u"speech"_s, QJsonValue::Null } } } } }
        } << fallback << false;
        // A wrong type at any level gives an error reply whose text names the offending key.
        // Missing or null levels give the fallback without an error.
        QTest::newRow("older shape, plain is a text")
            << QJsonObject { { u"speech"_s, QJsonObject { { u"plain"_s, u"odd"_s } } } }
            << u"Error: Exception: Unexpected conversation result: \"plain\" is not a map"_s << true;
        QTest::newRow("neither response nor speech")
            << QJsonObject { { u"card"_s, QJsonObject {} } } << fallback << false;
        QTest::newRow("speech without plain")
            << QJsonObject { { u"response"_s, QJsonObject { { u"speech"_s, QJsonObject {} } } } } << fallback << false;
        QTest::newRow("response is null") << QJsonObject { { u"response"_s, QJsonValue::Null } } << fallback << false;
        QTest::newRow("speech is a number")
            << shaped(42) << u"Error: Exception: Unexpected conversation result: the speech is not a text"_s << true;
        QTest::newRow("response is a text")
            << QJsonObject { { u"response"_s, u"odd"_s } }
            << u"Error: Exception: Unexpected conversation result: \"response\" is not a map"_s << true;
        QTest::newRow("plain is a list")
            << QJsonObject { { u"response"_s,
                   QJsonObject { { u"speech"_s, QJsonObject { { u"plain"_s, QJsonArray {} } } } } } }
            << u"Error: Exception: Unexpected conversation result: \"plain\" is not a map"_s << true;
    }
    void chatReply()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, text);
        QFETCH(bool, isError);
        const ChatReply reply = dialog_values::chatReply(result);
        QCOMPARE(reply.text, text);
        QCOMPARE(reply.isError, isError);
    }

    void chatErrorLine_data()
    {
        // An int column indexes the errors array, which is built inside the test slot.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        // A value error shows its message field, or the whole object when there is none. A plain
        // error shows its text, and an exception error is prefixed "Exception: ".
        QTest::newRow("server error object: its message") << 0 << u"Error: Conversation agent failed."_s;
        QTest::newRow("no error sent") << 1 << u"Error: Unknown error"_s;
        QTest::newRow("raised with a message") << 2 << u"Error: Exception: Not connected"_s;
        QTest::newRow("object without message") << 3 << u"Error: {code: x}"_s;
    }
    void chatErrorLine()
    {
        QFETCH(int, kind);
        QFETCH(QString, line);
        const AppError errors[] = {
            AppError::value(QJsonObject {
                { u"code"_s, u"home_assistant_error"_s }, { u"message"_s, u"Conversation agent failed."_s } }),
            AppError::plain(u"Unknown error"_s),
            AppError::exception(u"Not connected"_s),
            AppError::value(QJsonObject { { u"code"_s, u"x"_s } }),
        };
        // Each error is raised into an exception_ptr, the form chatErrorLine takes.
        QCOMPARE(dialog_values::chatErrorLine(std::make_exception_ptr(errors[kind])), line);
    }
};

// A hand-written main replaces the QTest macro so the zone can be set before Qt or the C library
// reads it.
int main(int argc, char **argv)
{
    // Dates must not depend on the machine's zone: run in one far from UTC.
    qputenv("TZ", "America/New_York");
    // Makes the C library reread TZ now rather than keep the zone it may already have loaded.
    tzset();
    QCoreApplication app(argc, argv);
    TestDialogValues test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_dialog_values.moc"
