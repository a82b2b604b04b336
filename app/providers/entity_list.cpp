/*
 * Holds entities in a list with a hash from id to first position. replaceAll rebuilds the hash,
 * append adds the id at the new end position, and replaceAt leaves the hash as it is, so it stays
 * right only when the replacement has the same id. withoutExcludedDomains filters by the part of
 * the id before the first dot.
 */
#include "entity_list.h"

#include <QSet>

namespace quillane {

EntityPtr EntityList::find(const QString &entityId) const
{
    const qsizetype index = indexOf(entityId);
    return index < 0 ? nullptr : _entities.at(index);
}

void EntityList::replaceAll(QList<EntityPtr> entities)
{
    _entities = std::move(entities);
    rebuildIndex();
}

void EntityList::replaceAt(qsizetype index, EntityPtr entity)
{
    // The position normally comes from indexOf; it must lie inside the list.
    _entities[index] = std::move(entity);
}

void EntityList::append(EntityPtr entity)
{
    const QString id = entity->entityId();
    // The current size is the position the entity is about to take.
    _index.insert(id, _entities.size());
    _entities.append(std::move(entity));
}

void EntityList::rebuildIndex()
{
    _index.clear();
    _index.reserve(_entities.size());
    // Only the first occurrence of an id is indexed: with duplicates at 0 and 3, the index points
    // to 0.
    for (qsizetype i = 0; i < _entities.size(); ++i)
        if (!_index.contains(_entities.at(i)->entityId()))
            _index.insert(_entities.at(i)->entityId(), i);
}

const QStringList &EntityList::excludedDomains()
{
    static const QStringList domains { QStringLiteral("ai_task"), QStringLiteral("assist_satellite"),
        QStringLiteral("calendar"), QStringLiteral("event"), QStringLiteral("input_boolean"),
        QStringLiteral("input_select"), QStringLiteral("number"), QStringLiteral("person"), QStringLiteral("remote"),
        QStringLiteral("schedule"), QStringLiteral("select"), QStringLiteral("stt"), QStringLiteral("sun"),
        QStringLiteral("tts"), QStringLiteral("update"), QStringLiteral("wake_word"), QStringLiteral("weather"),
        QStringLiteral("zone") };
    return domains;
}

QList<EntityPtr> EntityList::withoutExcludedDomains(const QList<EntityPtr> &entities)
{
    // The set is built once, on first use, from the static list.
    static const QSet<QString> excluded(excludedDomains().begin(), excludedDomains().end());
    QList<EntityPtr> kept;
    kept.reserve(entities.size());
    for (const EntityPtr &entity : entities) {
        const QString &id = entity->entityId();
        // "light.kitchen" gives domain "light" and is kept; "sun.sun" gives "sun" and is dropped;
        // an id with no dot is compared whole.
        const qsizetype dot = id.indexOf(QLatin1Char('.'));
        if (!excluded.contains(dot < 0 ? id : id.left(dot)))
            kept.append(entity);
    }
    return kept;
}

} // namespace quillane
