/*
 * Keeps the dashboard grid's rows as a filtered, optionally sorted view of the state's entity
 * list. Changes reported by the state are not applied at once: they mark rows dirty, queue added
 * ids or request a rebuild, and a single-shot frame timer then calls flush once for all of them.
 * flush either rebuilds or inserts the queued ids, then sends the dataChanged signals, then emits
 * flushed. Each row carries the entity, its sort keys, its index in the state and its pulse start,
 * and _rowOf must map every shown id to its current row. A rebuild picks the smallest change it
 * can announce: none, a layout change, or a reset.
 */
#include "ui/grid/entity_grid_model.h"

#include "providers/app_state.h"
#include "rules/entity_card_rules.h"
#include "ui/kit/pulse_clock.h"

#include <algorithm>

namespace quillane {

using namespace dashboard;

EntityGridModel::EntityGridModel(AppState &state, QObject *parent)
    : QAbstractListModel(parent)
    , _state(&state)
    , _order(sortOrderFor(_choices.sortBy))
    , _favorites(favoritesOfState())
{
    // Single-shot, so a burst of state signals within one frame leads to one flush.
    _frame.setSingleShot(true);
    _frame.setInterval(frameMs);
    connect(&_frame, &QTimer::timeout, this, &EntityGridModel::flush);
    connect(&state, &AppState::entitiesChanged, this, &EntityGridModel::onEntitiesChanged);
    connect(&state, &AppState::entitiesAdded, this, &EntityGridModel::onEntitiesAdded);
    connect(&state, &AppState::entityListReset, this, &EntityGridModel::scheduleRebuild);
    connect(&state, &AppState::settingsChanged, this, &EntityGridModel::onSettingsChanged);
    // An area-map change only matters while an area filter is chosen.
    connect(&state, &AppState::areaMapChanged, this, [this] {
        if (_choices.area)
            scheduleRebuild();
    });
    // The first rebuild is synchronous, so the model has its rows as soon as it is constructed.
    rebuild();
}

void EntityGridModel::setChoices(const Choices &choices)
{
    // Setting equal choices changes nothing and schedules nothing.
    if (choices == _choices)
        return;
    _choices = choices;
    _order = sortOrderFor(choices.sortBy);
    scheduleRebuild();
}

int EntityGridModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no rows.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant EntityGridModel::data(const QModelIndex &index, int role) const
{
    // A row outside the list gives an empty value.
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const EntityPtr &entity = _rows[index.row()].entity;
    switch (role) {
    case Qt::DisplayRole:
        return entity->friendlyName();
    case EntityRole:
        return QVariant::fromValue(entity);
    case EntityIdRole:
        return entity->entityId();
    case FavoriteRole:
        return _favorites.contains(entity->entityId());
    case PulseStartRole:
        return _rows[index.row()].pulseStart;
    default:
        return {};
    }
}

QHash<int, QByteArray> EntityGridModel::roleNames() const
{
    return { { Qt::DisplayRole, "name" }, { EntityRole, "entity" }, { EntityIdRole, "entityId" },
        { FavoriteRole, "favorite" }, { PulseStartRole, "pulseStart" } };
}

EntityPtr EntityGridModel::entityAt(int row) const
{
    // Null for any row outside the list.
    return row >= 0 && row < _rows.size() ? _rows[row].entity : nullptr;
}

int EntityGridModel::rowOf(const QString &entityId) const
{
    // −1 when the id is not shown.
    return _rowOf.value(entityId, -1);
}

bool EntityGridModel::passes(const HassEntity &entity) const
{
    return dashboard::passes(entity, _choices, { &_state->entityAreaMap(), &_favorites });
}

bool EntityGridModel::rowLess(const Row &a, const Row &b) const
{
    // Rows are ordered by their keys; rows with equal keys fall back to their position in the
    // state, so the order is strict and repeatable. Two tied entities at state indexes 3 and 7
    // always sort 3 first.
    if (comesBefore(_order, a.keys, b.keys))
        return true;
    if (comesBefore(_order, b.keys, a.keys))
        return false;
    return a.stateIndex < b.stateIndex;
}

bool EntityGridModel::isInOrder(int row) const
{
    // Compares only with the two neighbours, which is enough when a single row's keys changed in
    // an otherwise sorted list.
    if (row > 0 && rowLess(_rows[row], _rows[row - 1]))
        return false;
    if (row + 1 < _rows.size() && rowLess(_rows[row + 1], _rows[row]))
        return false;
    return true;
}

void EntityGridModel::onEntitiesChanged(const QStringList &ids)
{
    if (!_state)
        return;
    for (const QString &id : ids) {
        const EntityPtr entity = _state->entity(id);
        const int row = rowOf(id);
        // An entity removed from the state but still shown forces a rebuild.
        if (!entity) {
            if (row >= 0)
                scheduleRebuild();
            continue;
        }
        if (row < 0) {
            // An entity not shown that now passes the filter also needs a rebuild to appear.
            if (passes(*entity))
                scheduleRebuild();
            continue;
        }
        Row &current = _rows[row];
        // Compared before the entity is replaced; a flip in whether the entity pulses restarts its
        // pulse at now.
        if (card::shouldPulse(*entity) != card::shouldPulse(*current.entity))
            current.pulseStart = PulseClock::shared().now();
        current.entity = entity;
        if (!passes(*entity)) {
            scheduleRebuild();
            continue;
        }
        // Rows of an unsorted grid have no keys to refresh.
        if (current.keyed)
            current.keys = SortKeys::of(*entity);
        // In a sorted grid, a row that has no keys yet or now sits out of order forces a rebuild.
        if (_order != SortOrder::none && (!current.keyed || !isInOrder(row)))
            scheduleRebuild();
        // Marked dirty even when a rebuild follows; rebuild keeps dirty rows only if the order
        // stays the same.
        _dirtyRows.insert(row);
        scheduleFrame();
    }
}

void EntityGridModel::onEntitiesAdded(const QStringList &ids)
{
    if (!_state)
        return;
    for (const QString &id : ids) {
        const EntityPtr entity = _state->entity(id);
        if (entity && passes(*entity)) {
            // Only queued here; the rows are inserted at the next flush.
            _added.append(id);
            scheduleFrame();
        }
    }
}

void EntityGridModel::insertAdded()
{
    QStringList added;
    // Swapping empties the queue before any insertion.
    added.swap(_added);
    if (!_state || added.isEmpty())
        return;
    const QList<EntityPtr> &entities = _state->entities();
    for (const QString &id : std::as_const(added)) {
        const qsizetype stateIndex = _state->indexOf(id);
        // Skips ids that have left the state, and ids already shown, whether queued twice or shown
        // by an earlier rebuild.
        if (stateIndex < 0 || rowOf(id) >= 0)
            continue;
        const EntityPtr &entity = entities[stateIndex];
        // Checked again, because the choices or the entity may have changed since the id was
        // queued.
        if (!passes(*entity))
            continue;
        Row row { entity, {}, stateIndex, false, PulseClock::shared().now() };
        int position = int(_rows.size());
        if (_order != SortOrder::none) {
            row.keys = SortKeys::of(*entity);
            row.keyed = true;
            // Inserted after any equal rows; rowLess's state-index tie-break keeps the result
            // identical to a full sort.
            position = int(std::upper_bound(_rows.cbegin(), _rows.cend(), row, [this](const Row &a, const Row &b) {
                return rowLess(a, b);
            }) - _rows.cbegin());
        } else {
            // Unsorted rows follow the state's order: with state indexes 2, 5 and 9 shown, index 6
            // goes to position 2.
            position
                = int(std::upper_bound(_rows.cbegin(), _rows.cend(), stateIndex, [](qsizetype index, const Row &r) {
                      return index < r.stateIndex;
                  }) - _rows.cbegin());
        }
        beginInsertRows({}, position, position);
        _rows.insert(position, std::move(row));
        // Every row from the insertion point onward moves down one, so their map entries are
        // rewritten.
        for (int i = position; i < _rows.size(); ++i)
            _rowOf.insert(_rows[i].entity->entityId(), i);
        QSet<int> dirty;
        dirty.reserve(_dirtyRows.size());
        // Dirty rows at or after the insertion shift too: {1, 4} with an insertion at 3 becomes
        // {1, 5}.
        for (int r : std::as_const(_dirtyRows))
            dirty.insert(r >= position ? r + 1 : r);
        _dirtyRows = std::move(dirty);
        endInsertRows();
    }
}

QSet<QString> EntityGridModel::favoritesOfState() const
{
    // With no settings, no entity is a favourite.
    if (!_state || !_state->settings())
        return {};
    const QStringList &ids = _state->settings()->dashboardConfig().favoriteEntityIds();
    return QSet<QString>(ids.cbegin(), ids.cend());
}

void EntityGridModel::onSettingsChanged()
{
    QSet<QString> favorites = favoritesOfState();
    if (favorites == _favorites)
        return;
    // Only the stars of the entities whose favourite flag flipped change.
    QSet<QString> flipped = favorites;
    // The union minus the intersection: old {a, b} and new {b, c} give {a, c}.
    flipped.unite(_favorites);
    flipped.subtract(QSet<QString>(favorites).intersect(_favorites));
    _favorites = std::move(favorites);
    // The favourites tab filters on this set, so its rows themselves change.
    if (_choices.tab == favoritesTab)
        scheduleRebuild();
    for (const QString &id : std::as_const(flipped)) {
        const int row = rowOf(id);
        if (row >= 0)
            _dirtyRows.insert(row);
    }
    if (!_dirtyRows.isEmpty())
        scheduleFrame();
}

void EntityGridModel::scheduleRebuild()
{
    _rebuildPending = true;
    scheduleFrame();
}

void EntityGridModel::scheduleFrame()
{
    // An active timer is not restarted, so a flush comes one frame after the first change and
    // later changes cannot delay it.
    if (!_frame.isActive())
        _frame.start();
}

void EntityGridModel::flush()
{
    // Stopping the timer here means that a call while a frame is pending is not followed by a
    // second flush.
    _frame.stop();
    if (_rebuildPending) {
        // The queued ids are dropped because rebuild takes every passing entity from the state.
        _added.clear();
        rebuild();
    } else {
        insertAdded();
    }
    sendDataChanges();
    Q_EMIT flushed();
}

void EntityGridModel::rebuild()
{
    _rebuildPending = false;
    if (!_state)
        return;
    QList<Row> rows;
    const qint64 now = PulseClock::shared().now();
    const QList<EntityPtr> &entities = _state->entities();
    for (qsizetype i = 0; i < entities.size(); ++i) {
        const EntityPtr &entity = entities[i];
        // An id listed twice is shown once, as the state's index knows it.
        if (!entity || !passes(*entity) || _state->indexOf(entity->entityId()) != i)
            continue;
        Row row { entity, {}, i, false, now };
        const int old = rowOf(entity->entityId());
        // An entity whose pulsing did not change keeps its pulse start; otherwise the pulse starts
        // now.
        if (old >= 0 && card::shouldPulse(*_rows[old].entity) == card::shouldPulse(*entity))
            row.pulseStart = _rows[old].pulseStart;
        if (_order != SortOrder::none) {
            // Keys of an entity that has not changed since are reused from its row.
            const bool reuse = old >= 0 && _rows[old].keyed && _rows[old].entity == entity;
            row.keys = reuse ? _rows[old].keys : SortKeys::of(*entity);
            row.keyed = true;
        }
        rows.append(std::move(row));
    }
    if (_order != SortOrder::none)
        std::sort(rows.begin(), rows.end(), [this](const Row &a, const Row &b) { return rowLess(a, b); });

    // The entities are the same when the count matches and every new id is already shown; the
    // order is the same when, in addition, each position holds the same id.
    bool sameEntities = rows.size() == _rows.size();
    for (qsizetype i = 0; sameEntities && i < rows.size(); ++i)
        sameEntities = _rowOf.contains(rows[i].entity->entityId());
    bool sameOrder = sameEntities;
    for (qsizetype i = 0; sameOrder && i < rows.size(); ++i)
        sameOrder = _rows[i].entity->entityId() == rows[i].entity->entityId();

    QHash<QString, int> rowOfId;
    rowOfId.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        rowOfId.insert(rows[i].entity->entityId(), int(i));

    // _rowOf still holds, so it is kept as it is.
    if (sameOrder) {
        // Nothing moved: only entities replaced in place may need repainting.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (_rows[i].entity != rows[i].entity)
                _dirtyRows.insert(int(i));
        }
        _rows = std::move(rows);
        return;
    }
    // Persistent indexes are moved to their entity's new row by id. The dirty set is dropped
    // because the whole range is announced as changed.
    if (sameEntities) {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &index : before) {
            const QString id = _rows[index.row()].entity->entityId();
            after.append(createIndex(rowOfId.value(id), 0));
        }
        _rows = std::move(rows);
        _rowOf = std::move(rowOfId);
        changePersistentIndexList(before, after);
        _dirtyRows.clear();
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        if (!_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1), { EntityRole, Qt::DisplayRole, FavoriteRole });
        return;
    }
    // Different entities: the views reload everything.
    beginResetModel();
    _rows = std::move(rows);
    _rowOf = std::move(rowOfId);
    _dirtyRows.clear();
    endResetModel();
}

void EntityGridModel::sendDataChanges()
{
    if (_dirtyRows.isEmpty())
        return;
    const QList<int> roles { EntityRole, Qt::DisplayRole, FavoriteRole };
    QList<int> dirty(_dirtyRows.cbegin(), _dirtyRows.cend());
    // Cleared before signalling, so the set starts empty for the next flush.
    _dirtyRows.clear();
    const int count = int(_rows.size());
    // Drops rows that are past the end after the list shrank.
    dirty.erase(std::remove_if(dirty.begin(), dirty.end(), [count](int row) { return row >= count; }), dirty.end());
    if (dirty.isEmpty())
        return;
    // When more than half the rows changed, one signal covers them all: 6 dirty out of 10 gives
    // one signal for rows 0 to 9.
    if (dirty.size() * 2 > count) {
        Q_EMIT dataChanged(index(0), index(count - 1), roles);
        return;
    }
    // Otherwise, one signal per row, in row order.
    std::sort(dirty.begin(), dirty.end());
    for (int row : dirty)
        Q_EMIT dataChanged(index(row), index(row), roles);
}

} // namespace quillane
