/*
 * Keeps persistent notifications in an ordered vector. create and load fill it, dismiss removes
 * entries, and list turns it into Home Assistant's JSON objects.
 */
#include "notifications.h"

#include "ha_format.h"

#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace simhome {

QString Notifications::create(const QString &id, const QString &title, const QString &message)
{
    // The creation time is set on every call, so replacing a notification resets its timestamp.
    Notification item { id.isEmpty() ? newHexId() : id, title, message, timestampNow() };
    const auto it = std::find_if(_items.begin(), _items.end(), [&](const Notification &n) { return n.id == item.id; });
    // A replaced notification keeps its place in the list.
    if (it != _items.end())
        *it = item;
    else
        _items.push_back(item);
    return item.id;
}

bool Notifications::dismiss(const QString &id)
{
    // True only if at least one entry had that id; an unknown id returns false.
    return std::erase_if(_items, [&](const Notification &n) { return n.id == id; }) > 0;
}

void Notifications::load(const QJsonArray &notifications)
{
    _items.clear();
    for (const QJsonValue &value : notifications) {
        const QJsonObject object = value.toObject();
        // Missing fields become empty strings and a missing created_at becomes now; duplicate ids
        // are all kept.
        _items.push_back({ object.value(u"notification_id"_s).toString(), object.value(u"title"_s).toString(),
            object.value(u"message"_s).toString(), object.value(u"created_at"_s).toString(timestampNow()) });
    }
}

QJsonArray Notifications::list() const
{
    QJsonArray list;
    for (const Notification &n : _items) {
        list.append(
            QJsonObject { { u"created_at"_s, n.createdAt }, { u"message"_s, n.message }, { u"notification_id"_s, n.id },
                { u"title"_s, n.title.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(n.title) } });
    }
    return list;
}

} // namespace simhome
