#pragma once

#include "ha_format.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace simhome {

// One entity's current state, with its JSON text kept ready.
struct EntityRecord {
    QString entityId;
    QString state;
    QJsonObject attributes;
    QString lastChanged;
    QString lastUpdated;
    Context context;
    QByteArray attributesJson; // text of `attributes`
    QByteArray json; // text of the whole state object
    qsizetype slot = 0; // position in the store's order

    QString domain() const { return entityId.section(u'.', 0, 0); }
    QString objectId() const { return entityId.section(u'.', 1); }
    QJsonObject toObject() const;
};

// One state change as Home Assistant's "state_changed" event reports it.
struct StateChange {
    QString entityId;
    QByteArray oldState; // state object text, or "null" for a new entity
    QByteArray newState; // state object text, or "null" for a removed entity
    QString timeFired;
    Context context;

    // The text of the "event" object of a "state_changed" event frame.
    QByteArray eventJson() const;
};

// The home's state machine: entities by id in the order they were added.
// Writes follow Home Assistant's rules: a write that changes neither the
// state text nor the attributes fires nothing (unless forced), and
// "last_changed" moves only when the state text changes.
class EntityStore : public QObject {
    Q_OBJECT
public:
    explicit EntityStore(QObject *parent = nullptr);

    const EntityRecord *find(const QString &entityId) const;
    bool contains(const QString &entityId) const { return _records.contains(entityId); }
    int size() const { return int(_records.size()); }
    // Entity ids in order.
    QStringList entityIds() const;
    // Raised whenever an entity is added or removed.
    quint64 generation() const { return _generation; }

    // Writes a state; creates the entity when it is new. Returns true when a
    // state_changed was fired.
    bool write(const QString &entityId, const QString &state, const QJsonObject &attributes, const Context &context,
        bool force = false);
    // Writes a new state text and keeps the attributes (the cheap path).
    bool writeState(const QString &entityId, const QString &state, const Context &context);
    bool remove(const QString &entityId, const Context &context);

    // Replaces every entity without firing events (a restart of the home).
    // State objects may lack timestamps and context; they are filled in.
    void load(const QJsonArray &states);

    QJsonArray states() const;
    QJsonObject stateObject(const QString &entityId) const;
    // The JSON text of all states, cached between changes.
    const QByteArray &statesJson() const;
    // The same text compressed as HTTP "deflate" (a zlib stream), cached.
    const QByteArray &statesJsonDeflated() const;

Q_SIGNALS:
    void stateChanged(const simhome::StateChange &change);

private:
    void serialize(EntityRecord &record) const;
    void invalidate();
    void compactOrder();

    QHash<QString, EntityRecord> _records;
    std::vector<QString> _order; // empty strings are removed entries
    qsizetype _removedSlots = 0;
    quint64 _generation = 0;
    mutable QByteArray _statesJson;
    mutable QByteArray _statesDeflated;
    mutable bool _statesValid = false;
    mutable bool _deflatedValid = false;
};

} // namespace simhome
