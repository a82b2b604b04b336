#pragma once

#include "entity_store.h"

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QStringList>

namespace simhome {

// Keeps group entities in step with their members, as Home Assistant's
// group platforms do. A group is a light, switch, fan, binary_sensor or
// sensor whose attributes list its members under "entity_id": the on/off
// kinds are "on" when any member is on, a sensor group shows its members'
// mean. As in Home Assistant, a group follows its members a moment later,
// in its own state_changed after theirs (with the context of the member
// change that moved it).
class GroupTracker : public QObject {
    Q_OBJECT
public:
    explicit GroupTracker(EntityStore &states, QObject *parent = nullptr);

    bool isMember(const QString &entityId) const;
    bool isGroup(const QString &entityId) const;

private:
    void changed(const StateChange &change);
    void rebuild() const;
    void recompute(const QString &groupId, const Context &context);
    void recomputePending();

    EntityStore &_states;
    mutable QHash<QString, QStringList> _groupsOfMember;
    mutable QHash<QString, QJsonArray> _groups; // group id -> its member list
    mutable quint64 _builtFor = ~quint64(0);
    QHash<QString, Context> _pending; // groups to follow up, with the context that moved them
};

} // namespace simhome
