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
class EntityList {
public:
    const QList<EntityPtr> &all() const { return _entities; }
    qsizetype size() const { return _entities.size(); }
    // The entity with this id, or null.
    EntityPtr find(const QString &entityId) const;
    // Its position (the first one, should an id occur twice), or -1.
    qsizetype indexOf(const QString &entityId) const { return _index.value(entityId, -1); }

    void replaceAll(QList<EntityPtr> entities);
    void replaceAt(qsizetype index, EntityPtr entity);
    void append(EntityPtr entity);

    // The entities without the domains the dashboard never shows, in order.
    static QList<EntityPtr> withoutExcludedDomains(const QList<EntityPtr> &entities);
    static const QStringList &excludedDomains();

private:
    void rebuildIndex();

    QList<EntityPtr> _entities;
    QHash<QString, qsizetype> _index; // entity id -> first position in _entities
};

} // namespace quillane
