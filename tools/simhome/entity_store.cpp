/*
 * Keeps the home's entities in a hash by id plus an insertion-order vector, and keeps each
 * entity's JSON text ready so the whole state list is joined from text rather than rebuilt. write,
 * writeState and remove change a record, rewrite its text, drop the cached list text and its
 * compressed form, and emit stateChanged with the before and after texts; load replaces everything
 * without signals. Removed entities leave empty slots in the order vector that readers skip and
 * compactOrder squeezes out.
 */
#include "entity_store.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace simhome {

QJsonObject EntityRecord::toObject() const
{
    return QJsonDocument::fromJson(json).object();
}

// The old and new state texts are pasted in unquoted, so they must already be JSON: a record's
// text or "null".
QByteArray StateChange::eventJson() const
{
    QByteArray out;
    out.reserve(oldState.size() + newState.size() + entityId.size() + 200);
    out += "{\"event_type\":\"state_changed\",\"data\":{\"entity_id\":";
    out += jsonString(entityId);
    out += ",\"old_state\":";
    out += oldState;
    out += ",\"new_state\":";
    out += newState;
    out += "},\"origin\":\"LOCAL\",\"time_fired\":\"";
    out += timeFired.toLatin1();
    out += "\",\"context\":";
    out += context.toJson();
    out += '}';
    return out;
}

EntityStore::EntityStore(QObject *parent)
    : QObject(parent)
{
}

const EntityRecord *EntityStore::find(const QString &entityId) const
{
    // The pointer points into the hash and goes stale after any later insert or erase.
    const auto it = _records.constFind(entityId);
    return it == _records.cend() ? nullptr : &it.value();
}

QStringList EntityStore::entityIds() const
{
    QStringList ids;
    ids.reserve(_records.size());
    for (const QString &id : _order)
        if (!id.isEmpty())
            ids << id;
    return ids;
}

// Builds the text by hand in a fixed key order and reuses attributesJson, so a state-only write
// does not serialize the attributes again; the reserve is only an estimate.
void EntityStore::serialize(EntityRecord &record) const
{
    QByteArray &out = record.json;
    out.clear();
    out.reserve(record.attributesJson.size() + record.entityId.size() + record.state.size() + 220);
    out += "{\"entity_id\":";
    out += jsonString(record.entityId);
    out += ",\"state\":";
    out += jsonString(record.state);
    out += ",\"attributes\":";
    out += record.attributesJson;
    out += ",\"last_changed\":\"";
    out += record.lastChanged.toLatin1();
    out += "\",\"last_updated\":\"";
    out += record.lastUpdated.toLatin1();
    out += "\",\"context\":";
    out += record.context.toJson();
    out += '}';
}

void EntityStore::invalidate()
{
    _statesValid = false;
    _deflatedValid = false;
}

// Example: an entity at "on" written "on" with equal attributes and no force returns false and
// keeps its timestamps; written "off" it moves both timestamps; same state with new attributes
// moves only last_updated. A new entity is appended to the order and raises the generation.
bool EntityStore::write(
    const QString &entityId, const QString &state, const QJsonObject &attributes, const Context &context, bool force)
{
    auto it = _records.find(entityId);
    const QString now = timestampNow();
    // oldState starts as "null", which stays for a new entity.
    StateChange change { entityId, QByteArrayLiteral("null"), {}, now, context };
    if (it == _records.end()) {
        EntityRecord record;
        record.entityId = entityId;
        record.slot = qsizetype(_order.size());
        _order.push_back(entityId);
        ++_generation;
        record.lastChanged = now;
        it = _records.insert(entityId, record);
    } else {
        const bool sameState = it->state == state;
        if (sameState && it->attributes == attributes && !force)
            return false;
        // Taken before serialize overwrites the record's text.
        change.oldState = it->json;
        if (!sameState)
            it->lastChanged = now;
    }
    EntityRecord &record = it.value();
    // A new record with empty attributes compares equal to the default, so the empty-text check is
    // what gives it "{}" rather than nothing in its JSON.
    if (record.attributes != attributes || record.attributesJson.isEmpty()) {
        record.attributes = attributes;
        record.attributesJson = jsonText(attributes);
    }
    record.state = state;
    record.lastUpdated = now;
    record.context = context;
    serialize(record);
    change.newState = record.json;
    // Caches are dropped before the signal so receivers reading statesJson see the new state.
    invalidate();
    Q_EMIT stateChanged(change);
    return true;
}

bool EntityStore::writeState(const QString &entityId, const QString &state, const Context &context)
{
    const EntityRecord *record = find(entityId);
    if (!record)
        return write(entityId, state, QJsonObject(), context);
    // Passing the stored attributes makes write take the equal-attributes path and keep the
    // existing attributes text.
    return write(entityId, state, record->attributes, context);
}

bool EntityStore::remove(const QString &entityId, const Context &context)
{
    const auto it = _records.find(entityId);
    if (it == _records.end())
        return false;
    StateChange change { entityId, it->json, QByteArrayLiteral("null"), timestampNow(), context };
    // The slot is blanked rather than erased so every other record's slot index stays valid; it is
    // read before erase invalidates the iterator.
    _order[size_t(it->slot)].clear();
    ++_removedSlots;
    _records.erase(it);
    ++_generation;
    // Example: 200 slots with 101 removed gives 101 > 64 and 202 > 200, so the vector is
    // compacted; below 65 removals it never is.
    if (_removedSlots > 64 && _removedSlots * 2 > qsizetype(_order.size()))
        compactOrder();
    invalidate();
    Q_EMIT stateChanged(change);
    return true;
}

// Moves each live id to its new position and rewrites that record's slot to match.
void EntityStore::compactOrder()
{
    std::vector<QString> order;
    order.reserve(_records.size());
    for (QString &id : _order) {
        if (id.isEmpty())
            continue;
        _records[id].slot = qsizetype(order.size());
        order.push_back(std::move(id));
    }
    _order = std::move(order);
    _removedSlots = 0;
}

// Entries without an id, and later duplicates of an id, are skipped; the generation is raised once
// for the whole load.
void EntityStore::load(const QJsonArray &states)
{
    _records.clear();
    _order.clear();
    _removedSlots = 0;
    ++_generation;
    const qint64 now = nowMicros();
    qint64 age = 0;
    for (const QJsonValue &value : states) {
        const QJsonObject object = value.toObject();
        EntityRecord record;
        record.entityId = object.value(u"entity_id"_s).toString();
        if (record.entityId.isEmpty() || _records.contains(record.entityId))
            continue;
        record.state = object.value(u"state"_s).toString();
        record.attributes = object.value(u"attributes"_s).toObject();
        record.attributesJson = jsonText(record.attributes);
        // Entities without timestamps look as if they changed a while ago,
        // each a little earlier than the one before.
        age += 37 * 1000000LL + 123457;
        const QString fallback = timestampFromMicros(now - age);
        record.lastChanged = object.value(u"last_changed"_s).toString(fallback);
        // A missing last_updated takes last_changed, fallback included.
        record.lastUpdated = object.value(u"last_updated"_s).toString(record.lastChanged);
        const QJsonObject context = object.value(u"context"_s).toObject();
        record.context.id = context.value(u"id"_s).toString();
        // A missing context id gets a fresh ULID so every record has one.
        if (record.context.id.isEmpty())
            record.context.id = newUlid();
        record.context.parentId = context.value(u"parent_id"_s).toString();
        record.context.userId = context.value(u"user_id"_s).toString();
        record.slot = qsizetype(_order.size());
        serialize(record);
        _order.push_back(record.entityId);
        _records.insert(record.entityId, std::move(record));
    }
    invalidate();
}

QJsonArray EntityStore::states() const
{
    return QJsonDocument::fromJson(statesJson()).array();
}

QJsonObject EntityStore::stateObject(const QString &entityId) const
{
    const EntityRecord *record = find(entityId);
    return record ? record->toObject() : QJsonObject();
}

const QByteArray &EntityStore::statesJson() const
{
    if (_statesValid)
        return _statesJson;
    // First pass sizes the buffer: two brackets plus each text and a comma per entity, one byte
    // more than needed.
    qsizetype total = 2;
    for (const QString &id : _order)
        if (!id.isEmpty())
            total += _records.constFind(id)->json.size() + 1;
    _statesJson.clear();
    _statesJson.reserve(total);
    _statesJson += '[';
    bool first = true;
    for (const QString &id : _order) {
        if (id.isEmpty())
            continue;
        if (!first)
            _statesJson += ',';
        first = false;
        _statesJson += _records.constFind(id)->json;
    }
    _statesJson += ']';
    _statesValid = true;
    return _statesJson;
}

const QByteArray &EntityStore::statesJsonDeflated() const
{
    // Shares invalidation with the plain text, so both are rebuilt after any change.
    if (_deflatedValid)
        return _statesDeflated;
    // qCompress writes a 4-byte length, then a zlib stream: HTTP's "deflate".
    _statesDeflated = qCompress(statesJson(), 1).mid(4);
    _deflatedValid = true;
    return _statesDeflated;
}

} // namespace simhome
