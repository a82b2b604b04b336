/*
 * Table-driven checks of two helpers: readReal turns a JSON value into an optional finite double,
 * and formatTemp rounds a reading to a whole number and appends a unit. Rows pin which texts count
 * as numbers (sign, point, exponent, surrounding whitespace) and which do not. They also pin that
 * anything unreadable becomes "--", that halves round away from zero, and that only values within
 * the signed 64-bit range are formatted. The unit is the server's own, with a fallback when it
 * gives none.
 */
#include "support/warnings.h"
#include "utils/weather_utils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace quillane;

namespace {

// Maps nullopt to an invalid QVariant, so a single QVariant column can hold both "no number" and
// the expected doubles.
QVariant variantOf(std::optional<double> value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

class TestWeatherUtils : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // No warning prefixes are allowed, so any warning from these helpers fails the test.
    void init() { failOnUnexpectedWarnings(); }
    void readReal_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QVariant>("expected"); // invalid: none

        // A JSON integer comes back as the double 21.0.
        QTest::newRow("integer") << QJsonValue(21) << QVariant(21.0);
        QTest::newRow("real") << QJsonValue(21.5) << QVariant(21.5);
        QTest::newRow("negative") << QJsonValue(-7.25) << QVariant(-7.25);
        QTest::newRow("text real") << QJsonValue(QStringLiteral("21.5")) << QVariant(21.5);
        // Spaces, tabs and newlines around the text are ignored.
        QTest::newRow("text blanks around") << QJsonValue(QStringLiteral(" \t21.5\n ")) << QVariant(21.5);
        QTest::newRow("text plus sign") << QJsonValue(QStringLiteral("+3")) << QVariant(3.0);
        QTest::newRow("text minus sign") << QJsonValue(QStringLiteral("-0.5")) << QVariant(-0.5);
        QTest::newRow("text leading point") << QJsonValue(QStringLiteral(".5")) << QVariant(0.5);
        QTest::newRow("text trailing point") << QJsonValue(QStringLiteral("5.")) << QVariant(5.0);
        QTest::newRow("text exponent") << QJsonValue(QStringLiteral("1e3")) << QVariant(1000.0);
        QTest::newRow("text signed exponent") << QJsonValue(QStringLiteral("-2.5E+1")) << QVariant(-25.0);
        QTest::newRow("text small exponent") << QJsonValue(QStringLiteral("1E-2")) << QVariant(0.01);
        // Text that overflows a double gives no number, in either sign.
        QTest::newRow("text overflows") << QJsonValue(QStringLiteral("1e400")) << QVariant();
        QTest::newRow("text overflows negative") << QJsonValue(QStringLiteral("-1e400")) << QVariant();
        QTest::newRow("text largest double")
            << QJsonValue(QStringLiteral("1.7976931348623157e308")) << QVariant(1.7976931348623157e308);
        // Non-finite JSON numbers are also rejected, not only non-finite text.
        QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << QVariant();
        QTest::newRow("not a number") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << QVariant();
        // Underflow is not an error: the text reads as 0.0.
        QTest::newRow("text underflows") << QJsonValue(QStringLiteral("1e-400")) << QVariant(0.0);

        // Rejected texts: bare signs and points, incomplete exponents, doubled signs, hex, spelled
        // infinities and NaN in any case, digit grouping, a decimal comma, a trailing unit, and a
        // non-ASCII digit.
        const char *notNumbers[] = { "abc", "", "   ", ".", "-", "+.", "e5", "1e", "1e+", "--1", "1.2.3", "0x10", "inf",
            "-inf", "nan", "NaN", "Infinity", "1 000", "1,5", "21.5°C", "٣" };
        for (const char *text : notNumbers) {
            // Putting the text in the row name keeps each generated row's name unique.
            QTest::addRow("text \"%s\"", text) << QJsonValue(QString::fromUtf8(text)) << QVariant();
        }
        // Booleans are not read as 1 or 0, and arrays and objects give no number.
        QTest::newRow("true") << QJsonValue(true) << QVariant();
        QTest::newRow("false") << QJsonValue(false) << QVariant();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QVariant();
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << QVariant();
        QTest::newRow("list") << QJsonValue(QJsonArray { 1 }) << QVariant();
        QTest::newRow("map") << QJsonValue(QJsonObject {}) << QVariant();
    }

    void readReal()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QVariant, expected);
        QCOMPARE(variantOf(quillane::readReal(value)), expected);
    }

    void formatTemp_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected");

        const QString none = QStringLiteral("--");
        // Halves round away from zero: 72.5 gives 73, -0.5 gives -1, -2.5 gives -3. The value -0.4
        // rounds to zero and prints as "0" with no minus sign.
        QTest::newRow("half up") << QJsonValue(72.5) << QStringLiteral("73°F");
        QTest::newRow("negative half") << QJsonValue(-0.5) << QStringLiteral("-1°F");
        QTest::newRow("negative below half") << QJsonValue(-0.4) << QStringLiteral("0°F");
        QTest::newRow("negative two and a half") << QJsonValue(-2.5) << QStringLiteral("-3°F");
        QTest::newRow("positive half") << QJsonValue(0.5) << QStringLiteral("1°F");
        QTest::newRow("below half") << QJsonValue(21.49) << QStringLiteral("21°F");
        QTest::newRow("integer") << QJsonValue(68) << QStringLiteral("68°F");
        // Numeric text goes through the same reading as readReal, including surrounding whitespace
        // and exponents.
        QTest::newRow("text integer") << QJsonValue(QStringLiteral("68")) << QStringLiteral("68°F");
        QTest::newRow("text with blanks") << QJsonValue(QStringLiteral(" 21.2 ")) << QStringLiteral("21°F");
        QTest::newRow("text exponent") << QJsonValue(QStringLiteral("1e2")) << QStringLiteral("100°F");
        // -2^63 is the smallest signed 64-bit value, so it still formats. Exactly 2^63, a few rows
        // down, is one past the largest and gives "--".
        QTest::newRow("largest fitting") << QJsonValue(-9223372036854775808.0)
                                         << QStringLiteral("-9223372036854775808°F");
        // Large values are printed as whole digits, not in exponent form.
        QTest::newRow("large") << QJsonValue(9.2e18) << QStringLiteral("9200000000000000000°F");

        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << none;
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << none;
        // Any non-numeric text, including an empty string, shows "--".
        QTest::newRow("unavailable") << QJsonValue(QStringLiteral("unavailable")) << none;
        QTest::newRow("empty text") << QJsonValue(QString()) << none;
        QTest::newRow("true") << QJsonValue(true) << none;
        QTest::newRow("list") << QJsonValue(QJsonArray { 72 }) << none;
        QTest::newRow("map") << QJsonValue(QJsonObject {}) << none;
        QTest::newRow("text inf") << QJsonValue(QStringLiteral("inf")) << none;
        QTest::newRow("text nan") << QJsonValue(QStringLiteral("nan")) << none;
        QTest::newRow("text Infinity") << QJsonValue(QStringLiteral("-Infinity")) << none;
        QTest::newRow("text hex") << QJsonValue(QStringLiteral("0x1F")) << none;
        QTest::newRow("text overflowing") << QJsonValue(QStringLiteral("1e400")) << none;
        // 1e300 is finite but outside the 64-bit range, so it is treated like an unreadable value.
        QTest::newRow("too large") << QJsonValue(1e300) << none;
        QTest::newRow("two to the 63") << QJsonValue(9223372036854775808.0) << none;
        QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << none;
        QTest::newRow("not a number") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << none;
    }

    void formatTemp()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        QCOMPARE(quillane::formatTemp(value), expected);
    }

    // The unit is the one the server gave, unconverted; "°F" when it gave none.
    void formatTempInTheServersUnit_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // The unit is a JSON value, so rows can supply a missing, null, empty or non-string unit.
        QTest::addColumn<QJsonValue>("unit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Celsius") << QJsonValue(21.2) << QJsonValue(QStringLiteral("°C")) << QStringLiteral("21°C");
        QTest::newRow("Celsius, text value")
            << QJsonValue(QStringLiteral("-0.5")) << QJsonValue(QStringLiteral("°C")) << QStringLiteral("-1°C");
        QTest::newRow("Fahrenheit") << QJsonValue(72.5) << QJsonValue(QStringLiteral("°F")) << QStringLiteral("73°F");
        // The unit is appended as given, with no space: 294.4 becomes "294K".
        QTest::newRow("kelvin") << QJsonValue(294.4) << QJsonValue(QStringLiteral("K")) << QStringLiteral("294K");
        QTest::newRow("no unit") << QJsonValue(21) << QJsonValue(QJsonValue::Undefined) << QStringLiteral("21°F");
        QTest::newRow("null unit") << QJsonValue(21) << QJsonValue(QJsonValue::Null) << QStringLiteral("21°F");
        QTest::newRow("empty unit") << QJsonValue(21) << QJsonValue(QString()) << QStringLiteral("21°F");
        // Missing, null, empty and non-string units all fall back to "°F".
        QTest::newRow("unit of another kind") << QJsonValue(21) << QJsonValue(3) << QStringLiteral("21°F");
        // An unreadable value gives "--" alone; the unit is not appended.
        QTest::newRow("no number, a unit")
            << QJsonValue(QStringLiteral("unavailable")) << QJsonValue(QStringLiteral("°C")) << QStringLiteral("--");
    }
    void formatTempInTheServersUnit()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QJsonValue, unit);
        QFETCH(QString, expected);
        // unitOr picks the server's unit when it is a non-empty string and otherwise the fallback
        // constant, as the rows above show.
        QCOMPARE(quillane::formatTemp(value, quillane::unitOr(unit, quillane::fallbackTemperatureUnit)), expected);
    }

    void formatTempOfReadings()
    {
        // The double and std::optional<double> overloads round the same way as the JSON one, and
        // nullopt shows "--".
        QCOMPARE(quillane::formatTemp(72.5), QStringLiteral("73°F"));
        QCOMPARE(quillane::formatTemp(std::optional<double>(-2.5)), QStringLiteral("-3°F"));
        QCOMPARE(quillane::formatTemp(std::nullopt), QStringLiteral("--"));
    }
};

// Runs under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestWeatherUtils)
#include "test_weather_utils.moc"
