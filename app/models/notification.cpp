/*
 * Decodes Home Assistant notification objects into AppNotification values and writes them back as
 * ordered JSON. fromJson takes the id from idOf, matches the category text without regard to case,
 * and takes the title or a default. For the time it uses "created_at", then "timestamp", then the
 * current time. The raw message is kept as sent; stripMarkdown gives the display text, and
 * linkAddresses and imageAddresses read http(s) addresses from the raw text through the same
 * cached patterns. Malformed members throw an AppError made by invalid.
 */
#include "notification.h"

#include "utils/app_error.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>

namespace quillane {

namespace {

const QRegularExpression &imagePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(!\[[^\]]*\]\((https?:\/\/[^)]+)\))"));
    return pattern;
}

const QRegularExpression &linkPattern()
{
    // Group 1 is the non-empty link text and group 2 the address. The "[alt](url)" part of an
    // image also fits, so stripMarkdown must remove images before links.
    static const QRegularExpression pattern(QStringLiteral(R"(\[([^\]]+)\]\((https?:\/\/[^)]+)\))"));
    return pattern;
}

const QRegularExpression &inlineCodePattern()
{
    static const QRegularExpression pattern(QStringLiteral("`([^`]+)`"));
    return pattern;
}

const QRegularExpression &boldPattern()
{
    // Matches only when no '*' lies between the marks, so "**a*b**" stays as it is.
    static const QRegularExpression pattern(QStringLiteral(R"(\*\*([^*]+)\*\*)"));
    return pattern;
}

QStringList capturesOf(const QRegularExpression &pattern, const QString &text, int group)
{
    QStringList found;
    // globalMatch yields matches that do not overlap, from left to right, so the list keeps
    // message order.
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured(group));
    return found;
}

// Every match replaced by its capture group (0 group: removed).
QString replaceMatches(const QRegularExpression &pattern, const QString &text, int group)
{
    QString out;
    qsizetype from = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text between the previous match and this one. For the bold pattern with group
        // 1, "a **b** c" becomes "a " + "b" + " c".
        out += QStringView(text).mid(from, match.capturedStart() - from);
        if (group > 0)
            out += match.capturedView(group);
        // The next copy starts after this match, so matched text never appears twice.
        from = match.capturedEnd();
    }
    // Appends the tail after the last match, or the whole text when nothing matched.
    out += QStringView(text).mid(from);
    return out;
}

AppError invalid(const QString &what)
{
    // Every decoding failure shares this prefix, for example "Invalid notification: \"title\" is
    // not a text".
    return AppError::exception(QStringLiteral("Invalid notification: ") + what);
}

// A text member: none when absent or null; anything else but text fails.
std::optional<QString> optionalText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    // An absent member and a JSON null are treated the same way.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw invalid(QStringLiteral("\"%1\" is not a text").arg(key));
    return value.toString();
}

QDateTime parseTime(const QJsonObject &json, const QString &key)
{
    // Callers check first that the key is present and not null, so this gives a text or throws for
    // a value that is not text.
    const QString text = *optionalText(json, key);
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        // Home Assistant writes microseconds; Qt reads at most milliseconds.
        static const QRegularExpression fraction(QStringLiteral(R"((\.\d{3})\d+)"));
        QString trimmed = text;
        // Keeps the first three digits of the fraction: ".123456" becomes ".123". A time with
        // three digits or fewer already parsed on the first try.
        trimmed.replace(fraction, QStringLiteral("\\1"));
        time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    }
    if (!time.isValid())
        throw invalid(QStringLiteral("\"%1\" is not a date and time: %2").arg(key, text));
    // Times with an offset or 'Z' become UTC. Times without a zone stay local, as parsed.
    if (time.timeSpec() == Qt::OffsetFromUTC || time.timeSpec() == Qt::UTC)
        time = time.toUTC();
    return time;
}

} // namespace

QString displayName(NotificationCategory category)
{
    switch (category) {
    case NotificationCategory::security:
        return QStringLiteral("Security");
    case NotificationCategory::system:
        return QStringLiteral("System");
    case NotificationCategory::automation:
        return QStringLiteral("Automation");
    case NotificationCategory::access:
        return QStringLiteral("Access");
    }
    // Reached only for a value outside the four enumerators.
    return QStringLiteral("System");
}

QLatin1String categoryName(NotificationCategory category)
{
    switch (category) {
    case NotificationCategory::security:
        return QLatin1String("security");
    case NotificationCategory::system:
        return QLatin1String("system");
    case NotificationCategory::automation:
        return QLatin1String("automation");
    case NotificationCategory::access:
        return QLatin1String("access");
    }
    return QLatin1String("system");
}

QString categoryText(NotificationCategory category)
{
    // For example, access gives "NotificationCategory.access".
    return QStringLiteral("NotificationCategory.") + categoryName(category);
}

AppNotification::AppNotification(QString id, NotificationCategory category, QString title, QString message,
    QString rawMessage, QStringList links, QStringList images, QDateTime timestamp)
    : _id(std::move(id))
    , _category(category)
    , _title(std::move(title))
    , _message(std::move(message))
    , _rawMessage(std::move(rawMessage))
    , _links(std::move(links))
    , _images(std::move(images))
    , _timestamp(std::move(timestamp))
{
}

std::optional<QString> AppNotification::idOf(const QJsonObject &json)
{
    const QJsonValue notificationId = json.value(QStringLiteral("notification_id"));
    if (notificationId.isString())
        return notificationId.toString();
    const QJsonValue id = json.value(QStringLiteral("id"));
    // "id" is used only when "notification_id" is absent or null. A notification_id that is a
    // number gives none, even when "id" is a text.
    if ((notificationId.isUndefined() || notificationId.isNull()) && id.isString())
        return id.toString();
    return std::nullopt;
}

QString AppNotification::stripMarkdown(const QString &text)
{
    // Images go first, so "![a](u)" is dropped whole and its "[a](u)" is not turned into a link.
    // Links come next, before inline code and bold.
    QString out = replaceMatches(imagePattern(), text, 0);
    out = replaceMatches(linkPattern(), out, 1);
    out = replaceMatches(inlineCodePattern(), out, 1);
    return replaceMatches(boldPattern(), out, 1);
}

QStringList AppNotification::linkAddresses(const QString &text)
{
    return capturesOf(linkPattern(), text, 2);
}

QStringList AppNotification::imageAddresses(const QString &text)
{
    return capturesOf(imagePattern(), text, 1);
}

AppNotification AppNotification::fromJson(const QJsonObject &json)
{
    // A non-text message throws before the id is checked. An absent message gives "", so every
    // list derived from it is empty.
    const QString rawMessage = optionalText(json, QStringLiteral("message")).value_or(QString());
    const std::optional<QString> id = idOf(json);
    if (!id)
        throw invalid(QStringLiteral("no text \"notification_id\" or \"id\""));

    NotificationCategory category = NotificationCategory::system;
    if (const std::optional<QString> name = optionalText(json, QStringLiteral("category"))) {
        // "Security" and "SECURITY" both match. An unknown name leaves the category as system,
        // without an error.
        const QString lower = name->toLower();
        for (NotificationCategory candidate : { NotificationCategory::security, NotificationCategory::system,
                 NotificationCategory::automation, NotificationCategory::access }) {
            if (lower == categoryName(candidate)) {
                category = candidate;
                break;
            }
        }
    }
    const QString title = optionalText(json, QStringLiteral("title")).value_or(QStringLiteral("System Notification"));

    QDateTime timestamp;
    const auto present = [&json](const QString &key) {
        const QJsonValue value = json.value(key);
        return !value.isUndefined() && !value.isNull();
    };
    // When both are present, "created_at" wins; a non-text or unparsable value throws instead of
    // falling back.
    if (present(QStringLiteral("created_at")))
        timestamp = parseTime(json, QStringLiteral("created_at"));
    else if (present(QStringLiteral("timestamp")))
        timestamp = parseTime(json, QStringLiteral("timestamp"));
    else
        timestamp = QDateTime::currentDateTime();

    return AppNotification(*id, category, title, stripMarkdown(rawMessage).trimmed(), rawMessage,
        linkAddresses(rawMessage), imageAddresses(rawMessage), timestamp);
}

json::OrderedObject AppNotification::toJson() const
{
    json::OrderedArray links;
    for (const QString &link : _links)
        links.append(link);
    json::OrderedArray images;
    for (const QString &image : _images)
        images.append(image);
    // Category is written as the display name ("Security"). fromJson lower-cases category text, so
    // this output decodes back to the same category.
    return json::OrderedObject {
        { QStringLiteral("id"), _id },
        { QStringLiteral("category"), displayName(_category) },
        { QStringLiteral("title"), _title },
        { QStringLiteral("message"), _message },
        { QStringLiteral("rawMessage"), _rawMessage },
        { QStringLiteral("links"), std::move(links) },
        { QStringLiteral("images"), std::move(images) },
        { QStringLiteral("timestamp"), _timestamp.toString(Qt::ISODateWithMs) },
    };
}

} // namespace quillane
