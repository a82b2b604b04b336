#pragma once

#include "models/hass_entity.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillane {

// The home's entities in a stable order with an id index. The order is the
// server's of the last full load, with entities first seen later appended at
// the end; replacing one keeps its position. Lookups are O(1).
//
// Freshness. Every change of one entity (an event, an optimistic change, its
// undoing) and every full-load request takes the next number of one counter.
// A full load applied with the number taken when its request was sent keeps
// each entity that changed after that number, so a load never brings back a
// state older than one already shown; an answer older than the load already
// applied is dropped as a whole.
class EntityList {
public:
    const QList<EntityPtr> &all() const { return _entities; }
    qsizetype size() const { return _entities.size(); }
    // The entity with this id, or null.
    EntityPtr find(const QString &entityId) const;
    // Its position (the first one, should an id occur twice), or -1.
    qsizetype indexOf(const QString &entityId) const { return _index.value(entityId, -1); }

    // Replaces the list as a whole, newer than every full load in flight (logout, seeding).
    void replaceAll(QList<EntityPtr> entities);
    // One entity from the server (an event): replaced at its position, or appended.
    enum class Put { replaced, appended };
    Put putFromServer(EntityPtr entity);

    // The number a full load is applied with; taken right before its request is sent.
    quint64 beginLoad() { return ++_counter; }
    // Applies the entities of a full load whose request took `takenAt`: the
    // list becomes the loaded one, except that every entity changed after
    // takenAt stays as it is (at its loaded position, or appended when the
    // load does not hold it). False, and nothing changed, when a load taken
    // later has already been applied.
    bool applyLoad(QList<EntityPtr> loaded, quint64 takenAt);

    // An optimistic change of the entity at this position; the number it
    // took, for undoing it.
    quint64 applyOptimistic(qsizetype index, EntityPtr entity);
    // Undoes the optimistic change that took `change`, back to the entity's
    // last state from the server, unless the entity has changed since (a
    // newer server state or another optimistic change). The position of the
    // entity put back, or -1 when nothing changed.
    qsizetype undoOptimistic(const QString &entityId, quint64 change);

    // The entities without the domains the dashboard never shows, in order.
    static QList<EntityPtr> withoutExcludedDomains(const QList<EntityPtr> &entities);
    static const QStringList &excludedDomains();

private:
    // The entity's state from the server while an optimistic change covers it.
    struct ServerCopy {
        EntityPtr entity;
        quint64 changedAt = 0; // the number of the event or full load it came with
    };

    void rebuildIndex();
    quint64 noteChange(const QString &entityId);

    QList<EntityPtr> _entities;
    QHash<QString, qsizetype> _index; // entity id -> first position in _entities
    quint64 _counter = 0;
    quint64 _lastLoad = 0; // the number of the full load applied last
    // The number of each entity's last change after _lastLoad (older ones are dropped).
    QHash<QString, quint64> _changedAt;
    QHash<QString, ServerCopy> _serverCopies;
};

} // namespace quillane
