#pragma once

#include "utils/ordered_json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillane {

// The kind of a Home Assistant notification, as its "category" names it.
enum class NotificationCategory { security, system, automation, access };

// "Security", "System", "Automation", "Access".
QString displayName(NotificationCategory category);
// The value's own name in lower case ("security", ...): what an incoming
// category text is compared with.
QLatin1String categoryName(NotificationCategory category);
// "NotificationCategory.security", ...: the text form for logs.
QString categoryText(NotificationCategory category);

// One persistent notification of Home Assistant, prepared for display:
// markdown removed from the message, link and image addresses collected.
// Immutable.
class AppNotification {
public:
    AppNotification(QString id, NotificationCategory category, QString title, QString message, QString rawMessage,
        QStringList links, QStringList images, QDateTime timestamp);

    const QString &id() const { return _id; }
    NotificationCategory category() const { return _category; }
    const QString &title() const { return _title; }
    const QString &message() const { return _message; } // markdown removed, trimmed
    const QString &rawMessage() const { return _rawMessage; } // as sent; "" when absent
    const QStringList &links() const { return _links; } // link addresses, in message order
    const QStringList &images() const { return _images; } // image addresses, in message order
    const QDateTime &timestamp() const { return _timestamp; }

    // The id of a notification object: "notification_id" when it is a text,
    // else "id" when that is a text; none otherwise. The one rule for
    // decoding, merging and dismissing.
    static std::optional<QString> idOf(const QJsonObject &json);

    // Decodes one object as Home Assistant sends it. Throws AppError when the
    // object has no text id, when "message", "title" or "category" is present,
    // not null and not text, or when "created_at" / "timestamp" is not a text
    // holding an ISO-8601 date and time. Without either time, the current time.
    static AppNotification fromJson(const QJsonObject &json);
    // "id", "category" (display name), "title", "message", "rawMessage",
    // "links", "images", "timestamp" (ISO-8601), in this order.
    json::OrderedObject toJson() const;

    // The message with markdown removed: images dropped, links replaced by
    // their text, inline code and bold marks removed (in this order). Only
    // http and https addresses count as links and images.
    static QString stripMarkdown(const QString &text);
    static QStringList linkAddresses(const QString &text);
    static QStringList imageAddresses(const QString &text);

    bool operator==(const AppNotification &) const = default;

private:
    QString _id;
    NotificationCategory _category;
    QString _title;
    QString _message;
    QString _rawMessage;
    QStringList _links;
    QStringList _images;
    QDateTime _timestamp;
};

} // namespace quillane
