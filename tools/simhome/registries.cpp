/*
 * Keeps the area, device and entity lists, fills the missing keys of each given entry from a fixed
 * table of defaults, and rebuilds the lookup hashes after every setter. Queries read those hashes:
 * an entity's area is its own non-empty area_id, otherwise the area of its device. Each setter
 * replaces only its own list and then re-indexes all three, so the setters may run in any order
 * and the links always reflect the current lists.
 */
#include "registries.h"

#include "ha_format.h"

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

// Starts from the defaults and inserts every given key over them, so given values win and keys
// unknown to the defaults are kept. An explicit null in the entry also replaces a default.
// Example: {name: "x"} with defaults {icon: null} gives {icon: null, name: "x"}.
QJsonObject completed(const QJsonObject &given, const QJsonObject &defaults)
{
    QJsonObject entry = defaults;
    for (auto it = given.begin(); it != given.end(); ++it)
        entry.insert(it.key(), it.value());
    return entry;
}

// A missing key and a non-string value such as null or a number both read as an empty string,
// which the index treats as no link.
QString text(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

// Inserting this stores an explicit JSON null, so the key shows up in the output instead of being
// absent.
const QJsonValue null(QJsonValue::Null);

} // namespace

void Registries::setAreas(const QJsonArray &areas)
{
    const QJsonObject defaults { { u"aliases"_s, QJsonArray() }, { u"floor_id"_s, null }, { u"icon"_s, null },
        { u"labels"_s, QJsonArray() }, { u"picture"_s, null } };
    // Replaces the list outright; an element that is not an object becomes an entry holding only
    // the defaults.
    _areas = QJsonArray();
    for (const QJsonValue &area : areas)
        _areas.append(completed(area.toObject(), defaults));
    index();
}

void Registries::setDevices(const QJsonArray &devices)
{
    const QJsonObject defaults { { u"area_id"_s, null }, { u"configuration_url"_s, null },
        { u"config_entries"_s, QJsonArray() }, { u"connections"_s, QJsonArray() }, { u"disabled_by"_s, null },
        { u"entry_type"_s, null }, { u"hw_version"_s, null }, { u"identifiers"_s, QJsonArray() },
        { u"labels"_s, QJsonArray() }, { u"manufacturer"_s, null }, { u"model"_s, null }, { u"name_by_user"_s, null },
        { u"serial_number"_s, null }, { u"sw_version"_s, null }, { u"via_device_id"_s, null } };
    _devices = QJsonArray();
    for (const QJsonValue &device : devices) {
        QJsonObject entry = completed(device.toObject(), defaults);
        // Only an absent id is generated; a given id is kept, even when it is null.
        if (!entry.contains(u"id"_s))
            entry.insert(u"id"_s, newHexId());
        _devices.append(entry);
    }
    index();
}

void Registries::setEntities(const QJsonArray &entities)
{
    const QJsonObject defaults { { u"area_id"_s, null }, { u"categories"_s, QJsonObject() },
        { u"config_entry_id"_s, null }, { u"device_id"_s, null }, { u"disabled_by"_s, null },
        { u"entity_category"_s, null }, { u"has_entity_name"_s, false }, { u"hidden_by"_s, null }, { u"icon"_s, null },
        { u"labels"_s, QJsonArray() }, { u"name"_s, null }, { u"options"_s, QJsonObject() },
        { u"original_name"_s, null }, { u"translation_key"_s, null } };
    _entities = QJsonArray();
    for (const QJsonValue &value : entities) {
        QJsonObject entry = completed(value.toObject(), defaults);
        const QString entityId = text(entry, u"entity_id"_s);
        if (!entry.contains(u"id"_s))
            entry.insert(u"id"_s, newHexId());
        if (!entry.contains(u"platform"_s))
            entry.insert(u"platform"_s, entityId.section(u'.', 0, 0) == u"sensor"_s ? u"template"_s : u"demo"_s);
        if (!entry.contains(u"unique_id"_s))
            entry.insert(u"unique_id"_s, entityId.section(u'.', 1));
        _entities.append(entry);
    }
    index();
}

// Rebuilds all four hashes from scratch. Empty area and device ids are not stored, so lookups for
// them give empty strings. With duplicate ids the later entry overwrites the earlier one.
void Registries::index()
{
    _deviceArea.clear();
    _entityArea.clear();
    _entityDevice.clear();
    _areaNames.clear();
    for (const QJsonValue &value : std::as_const(_areas)) {
        const QJsonObject area = value.toObject();
        _areaNames.insert(text(area, u"area_id"_s), text(area, u"name"_s));
    }
    for (const QJsonValue &value : std::as_const(_devices)) {
        const QJsonObject device = value.toObject();
        if (const QString area = text(device, u"area_id"_s); !area.isEmpty())
            _deviceArea.insert(text(device, u"id"_s), area);
    }
    for (const QJsonValue &value : std::as_const(_entities)) {
        const QJsonObject entry = value.toObject();
        const QString entityId = text(entry, u"entity_id"_s);
        if (const QString area = text(entry, u"area_id"_s); !area.isEmpty())
            _entityArea.insert(entityId, area);
        if (const QString device = text(entry, u"device_id"_s); !device.isEmpty())
            _entityDevice.insert(entityId, device);
    }
}

// Example: an entity with a null area_id and device_id "d1", where d1 has area "kitchen", gives
// "kitchen". With neither link, both value() calls fall back to empty strings.
QString Registries::areaOf(const QString &entityId) const
{
    if (const auto it = _entityArea.constFind(entityId); it != _entityArea.cend())
        return it.value();
    return _deviceArea.value(_entityDevice.value(entityId));
}

QString Registries::deviceOf(const QString &entityId) const
{
    return _entityDevice.value(entityId);
}

// Walks the entity list so the result keeps list order, and uses areaOf so areas inherited from
// devices count. An empty areaId matches every entity that has no area.
QStringList Registries::entitiesInArea(const QString &areaId) const
{
    QStringList ids;
    for (const QJsonValue &value : _entities) {
        const QString entityId = text(value.toObject(), u"entity_id"_s);
        if (areaOf(entityId) == areaId)
            ids << entityId;
    }
    return ids;
}

// Only entities with a non-empty device_id are in the hash. Its iteration order is arbitrary, so
// the ids are sorted to give a stable result.
QStringList Registries::entitiesOfDevice(const QString &deviceId) const
{
    QStringList ids;
    for (auto it = _entityDevice.cbegin(); it != _entityDevice.cend(); ++it)
        if (it.value() == deviceId)
            ids << it.key();
    ids.sort();
    return ids;
}

QString Registries::areaName(const QString &areaId) const
{
    return _areaNames.value(areaId);
}

} // namespace simhome
