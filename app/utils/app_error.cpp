/*
 * Builds the application's error objects and turns any caught exception or JSON error value into
 * display text. An AppError holds its text, the JSON value it was made from and a UTF-8 copy that
 * what() returns. errorText unwraps an exception pointer or reference, and jsonValueText
 * recursively writes a JSON value without quotes.
 */
#include "app_error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <QStringList>
#include <cmath>

namespace quillane {

AppError::AppError(QString text, QJsonValue value)
    : _text(std::move(text))
    , _value(std::move(value))
    , _utf8(_text.toUtf8())
{
}

AppError AppError::exception(const QString &message)
{
    // The stored value keeps the bare message; only the text carries the prefix.
    return AppError(QStringLiteral("Exception: ") + message, QJsonValue(message));
}

AppError AppError::plain(const QString &text)
{
    return AppError(text, QJsonValue(text));
}

AppError AppError::value(const QJsonValue &value)
{
    return AppError(jsonValueText(value), value);
}

QString errorText(const std::exception &error)
{
    // An AppError's QString text is used directly, skipping the round trip through UTF-8.
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->text();
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    // Rethrowing is the only way to inspect the exception; a null pointer or a non-std exception
    // ends in "Unknown error".
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers below 2^53 in magnitude print as integers, for example 401.0 as "401";
        // anything else, such as 1e20 or 0.5, gets the shortest 'g' form.
        if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) // whole numbers in plain decimal
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::String:
        // Strings are written without quotes, so an object reads {code: not_found}.
        return value.toString();
    case QJsonValue::Array: {
        QStringList parts;
        for (const QJsonValue &element : value.toArray())
            parts << jsonValueText(element);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QJsonValue::Object: {
        QStringList parts;
        const QJsonObject object = value.toObject();
        // QJsonObject iterates its keys in sorted order, so the written form does not depend on
        // the order the keys arrived in.
        for (auto it = object.begin(); it != object.end(); ++it)
            parts << it.key() + QStringLiteral(": ") + jsonValueText(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return QString();
}

} // namespace quillane
