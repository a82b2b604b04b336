#pragma once

#include <QJsonArray>
#include <QString>

#include <vector>

namespace simhome {

// Persistent notifications, as "persistent_notification/get" lists them.
class Notifications {
public:
    struct Notification {
        QString id;
        QString title; // empty: null
        QString message;
        QString createdAt;
    };

    // Creates or replaces a notification; an empty id gets a generated one.
    // Returns the id.
    QString create(const QString &id, const QString &title, const QString &message);
    bool dismiss(const QString &id);
    void dismissAll() { _items.clear(); }
    // Replaces every notification; entries are objects with "notification_id",
    // "title", "message" and optionally "created_at".
    void load(const QJsonArray &notifications);
    QJsonArray list() const;
    int size() const { return int(_items.size()); }

private:
    std::vector<Notification> _items;
};

} // namespace simhome
