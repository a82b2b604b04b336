/*
 * Keeps group entities' states derived from their members. rebuild lazily indexes, for the store's
 * current generation, which entities are groups (a grouping domain plus an entity_id array) and
 * which groups each member belongs to. Every store change passes through changed. A member change
 * queues its groups in _pending with that change's context, and one queued call to
 * recomputePending then rewrites each queued group once, so a group's own state change comes after
 * its member's. An edit to a group's own member list only marks the index stale.
 */
#include "groups.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

bool groupDomain(const QString &domain)
{
    return domain == u"light"_s || domain == u"switch"_s || domain == u"fan"_s || domain == u"binary_sensor"_s
        || domain == u"sensor"_s;
}

} // namespace

GroupTracker::GroupTracker(EntityStore &states, QObject *parent)
    : QObject(parent)
    , _states(states)
{
    connect(&states, &EntityStore::stateChanged, this, &GroupTracker::changed);
}

void GroupTracker::rebuild() const
{
    // The index is reused until the store's generation moves; _builtFor starting at all ones makes
    // the first call build it.
    if (_builtFor == _states.generation())
        return;
    _builtFor = _states.generation();
    _groupsOfMember.clear();
    _groups.clear();
    for (const QString &id : _states.entityIds()) {
        const EntityRecord *entity = _states.find(id);
        const QJsonValue members = entity->attributes.value(u"entity_id"_s);
        // Entities without an entity_id array are skipped, and so are entities of other domains
        // even when they have one.
        if (!members.isArray() || !groupDomain(entity->domain()))
            continue;
        _groups.insert(id, members.toArray());
        for (const QJsonValue &member : members.toArray())
            _groupsOfMember[member.toString()] << id;
    }
}

bool GroupTracker::isMember(const QString &entityId) const
{
    rebuild();
    return _groupsOfMember.contains(entityId);
}

bool GroupTracker::isGroup(const QString &entityId) const
{
    rebuild();
    return _groups.contains(entityId);
}

void GroupTracker::changed(const StateChange &change)
{
    rebuild();
    if (const auto group = _groups.constFind(change.entityId); group != _groups.cend()) {
        const EntityRecord *entity = _states.find(change.entityId);
        // A vanished group or an edited member list makes the cached index wrong, so setting
        // _builtFor to all ones forces the next call to rebuild.
        if (!entity || entity->attributes.value(u"entity_id"_s).toArray() != group.value())
            _builtFor = ~quint64(0); // its member list changed
        return;
    }
    const auto it = _groupsOfMember.constFind(change.entityId);
    if (it == _groupsOfMember.cend())
        return;
    // Only the first pending group schedules the queued call. A burst of member changes within one
    // event loop turn therefore recomputes each group once, with the context of its last member
    // change.
    if (_pending.isEmpty())
        QMetaObject::invokeMethod(this, &GroupTracker::recomputePending, Qt::QueuedConnection);
    for (const QString &group : it.value())
        _pending.insert(group, change.context);
}

void GroupTracker::recomputePending()
{
    const QHash<QString, Context> pending = std::exchange(_pending, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        recompute(it.key(), it.value());
}

void GroupTracker::recompute(const QString &groupId, const Context &context)
{
    const EntityRecord *group = _states.find(groupId);
    if (!group)
        return;
    const QString domain = group->domain();
    QJsonObject attributes = group->attributes;
    int present = 0, on = 0, brightnessCount = 0;
    double brightnessSum = 0, sum = 0;
    int numeric = 0;
    for (const QJsonValue &value : attributes.value(u"entity_id"_s).toArray()) {
        const EntityRecord *member = _states.find(value.toString());
        // Missing, unavailable and unknown members count toward neither on nor the numeric sum.
        if (!member || member->state == u"unavailable"_s || member->state == u"unknown"_s)
            continue;
        ++present;
        if (member->state == u"on"_s) {
            ++on;
            if (member->attributes.contains(u"brightness"_s)) {
                brightnessSum += member->attributes.value(u"brightness"_s).toDouble();
                ++brightnessCount;
            }
        }
        bool ok = false;
        const double number = member->state.toDouble(&ok);
        if (ok) {
            sum += number;
            ++numeric;
        }
    }
    // With no member present the group keeps its last state.
    if (present == 0)
        return;
    QString state;
    if (domain == u"sensor"_s) {
        if (numeric == 0)
            return;
        // This is the mean rounded to two places. For example, members at 20.0 and 21.5 give
        // 20.75, written as "20.75".
        state = pythonFloat(std::round(sum / numeric * 100) / 100);
    } else {
        state = on > 0 ? u"on"_s : u"off"_s;
    }
    if (domain == u"light"_s) {
        for (const QString &key : { u"brightness"_s, u"color_mode"_s })
            attributes.remove(key);
        if (on > 0) {
            attributes.insert(u"color_mode"_s, u"brightness"_s);
            if (brightnessCount > 0)
                attributes.insert(u"brightness"_s, int(std::lround(brightnessSum / brightnessCount)));
        }
    }
    _states.write(groupId, state, attributes, context);
}

} // namespace simhome
