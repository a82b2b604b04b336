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
    _lastLoad = ++_counter;
    _changedAt.clear();
    _serverCopies.clear();
}

quint64 EntityList::noteChange(const QString &entityId)
{
    const quint64 change = ++_counter;
    _changedAt.insert(entityId, change);
    return change;
}

EntityList::Put EntityList::putFromServer(EntityPtr entity)
{
    const QString id = entity->entityId();
    noteChange(id);
    _serverCopies.remove(id);
    const qsizetype index = indexOf(id);
    if (index >= 0) {
        _entities[index] = std::move(entity);
        return Put::replaced;
    }
    _index.insert(id, _entities.size());
    _entities.append(std::move(entity));
    return Put::appended;
}

bool EntityList::applyLoad(QList<EntityPtr> loaded, quint64 takenAt)
{
    if (takenAt < _lastLoad)
        return false;
    // The entities changed after the request, kept as they are now.
    QHash<QString, EntityPtr> newer;
    for (auto it = _changedAt.cbegin(); it != _changedAt.cend(); ++it) {
        if (it.value() > takenAt)
            if (const EntityPtr current = find(it.key()))
                newer.insert(it.key(), current);
    }
    _entities = std::move(loaded);
    rebuildIndex();
    for (auto it = newer.cbegin(); it != newer.cend(); ++it) {
        const qsizetype index = indexOf(it.key());
        if (index >= 0) {
            // The load's state is the newest from the server behind an optimistic change.
            const auto copy = _serverCopies.find(it.key());
            if (copy != _serverCopies.end() && copy->changedAt < takenAt)
                *copy = ServerCopy { _entities.at(index), takenAt };
            _entities[index] = it.value();
        } else {
            _index.insert(it.key(), _entities.size());
            _entities.append(it.value());
        }
    }
    // What the load replaced needs no bookkeeping any more.
    _lastLoad = takenAt;
    _changedAt.removeIf([takenAt](const auto &entry) { return entry.value() <= takenAt; });
    _serverCopies.removeIf([this](const auto &entry) { return !_changedAt.contains(entry.key()); });
    return true;
}

quint64 EntityList::applyOptimistic(qsizetype index, EntityPtr entity)
{
    const QString id = entity->entityId();
    if (!_serverCopies.contains(id))
        _serverCopies.insert(id, ServerCopy { _entities.at(index), _changedAt.value(id, 0) });
    _entities[index] = std::move(entity);
    return noteChange(id);
}

qsizetype EntityList::undoOptimistic(const QString &entityId, quint64 change)
{
    if (_changedAt.value(entityId, 0) != change)
        return -1; // changed since, or replaced by a full load
    const auto copy = _serverCopies.constFind(entityId);
    const qsizetype index = indexOf(entityId);
    if (copy == _serverCopies.cend() || index < 0)
        return -1;
    _entities[index] = copy->entity;
    // The state is as old as the server's copy: a load taken after it replaces it.
    if (copy->changedAt > _lastLoad)
        _changedAt.insert(entityId, copy->changedAt);
    else
        _changedAt.remove(entityId);
    _serverCopies.erase(copy);
    return index;
}

void EntityList::rebuildIndex()
{
    _index.clear();
    _index.reserve(_entities.size());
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
    static const QSet<QString> excluded(excludedDomains().begin(), excludedDomains().end());
    QList<EntityPtr> kept;
    kept.reserve(entities.size());
    for (const EntityPtr &entity : entities) {
        const QString &id = entity->entityId();
        const qsizetype dot = id.indexOf(QLatin1Char('.'));
        if (!excluded.contains(dot < 0 ? id : id.left(dot)))
            kept.append(entity);
    }
    return kept;
}

} // namespace quillane
