/*
 * Reads the home data resource once, on first use, and hands out its top-level sections as JSON
 * arrays or objects; a missing or mistyped key gives an empty array or object.
 */
#include "default_home.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace simhome::defaults {
namespace {

const QJsonObject &data()
{
    // The static is built on the first call only; a resource that cannot be opened stops the
    // program, while text that does not parse as a JSON object leaves every section empty.
    static const QJsonObject home = [] {
        QFile file(u":/simhome/home.json"_s);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("simhome: the home data resource is missing");
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return home;
}

} // namespace

QJsonArray states()
{
    return data().value(u"states"_s).toArray();
}
QJsonArray areas()
{
    return data().value(u"areas"_s).toArray();
}
QJsonArray devices()
{
    return data().value(u"devices"_s).toArray();
}
QJsonArray entityRegistry()
{
    return data().value(u"entity_registry"_s).toArray();
}
QJsonArray notifications()
{
    return data().value(u"notifications"_s).toArray();
}

QJsonObject forecasts()
{
    return data().value(u"forecasts"_s).toObject();
}

QStringList requiredEntityIds()
{
    QStringList ids;
    // Entries that are not strings become empty ids.
    for (const QJsonValue &id : data().value(u"required"_s).toArray())
        ids << id.toString();
    return ids;
}

} // namespace simhome::defaults
