#pragma once

#include <QJsonValue>
#include <QString>

#include <exception>

namespace quillane {

// The one error type the application raises. Its text form is what users and
// logs see: an error raised with a message reads "Exception: <message>", and a
// message that embeds a caught error embeds that error's text form, so wrapped
// errors nest: "Exception: Error fetching states: Exception: Failed to fetch states: 401".
class AppError : public std::exception {
public:
    // An error raised with a message: text "Exception: " + message.
    static AppError exception(const QString &message);
    // An error whose text is given as is (a plain sentence, or a peer's error value).
    static AppError plain(const QString &text);
    // A peer's error value (for example Home Assistant's {"code","message"} object),
    // kept as sent; its text form is the value written as a Dart-style literal.
    static AppError value(const QJsonValue &value);

    const QString &text() const { return _text; }
    const QJsonValue &errorValue() const { return _value; }
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    AppError(QString text, QJsonValue value);
    QString _text;
    QJsonValue _value;
    QByteArray _utf8;
};

// The text form of whatever a catch block caught: an AppError's text, a
// std::exception's what(), or "Unknown error".
QString errorText(std::exception_ptr error);
QString errorText(const std::exception &error);

// A JSON value written the way the application shows a peer's error value:
// {code: not_found, message: Service not found.}
QString jsonValueText(const QJsonValue &value);

} // namespace quillane
