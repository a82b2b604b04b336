/*
 * Produces simulated state changes at a steady rate. The timer's tick works out from the elapsed
 * clock how many changes are due and passes that count to burst, which calls changeOne once per
 * change. changeOne walks a cached list of candidate entities in a round-robin and rebuilds the
 * list whenever the state store's generation moves. Numeric sensors get a new drifted value,
 * lights go through the light toggle service, and the other candidates flip between "on" and
 * "off".
 */
#include "change_driver.h"

#include "home.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace simhome {

ChangeDriver::ChangeDriver(Home &home, QObject *parent)
    : QObject(parent)
    , _home(home)
{
    // A 5 ms precise interval gives about 200 ticks a second, so higher rates need several changes
    // in one tick.
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(5);
    connect(&_timer, &QTimer::timeout, this, &ChangeDriver::tick);
}

void ChangeDriver::start(double perSecond)
{
    _rate = perSecond;
    // Restarting resets the clock and the due count, so changes owed under an earlier rate are not
    // made up.
    _dueDone = 0;
    _clock.start();
    if (perSecond > 0)
        _timer.start();
    else
        _timer.stop();
}

void ChangeDriver::stop()
{
    _timer.stop();
}

void ChangeDriver::tick()
{
    // The total number of changes due since start, e.g. rate 1000 after 0.0123 s gives floor(12.3)
    // = 12.
    const qint64 due = qint64(std::floor(_clock.nsecsElapsed() / 1e9 * _rate));
    // After a stall, catch up at most a tenth of a second's worth.
    const qint64 count = std::min(due - _dueDone, qint64(std::max(1.0, _rate / 10)));
    _dueDone = due;
    burst(int(count));
}

void ChangeDriver::refreshCandidates()
{
    // _candidatesFor starts at ~0, so the first call rebuilds unless the generation happens to
    // equal that value.
    if (_candidatesFor == _home.states.generation())
        return;
    _candidatesFor = _home.states.generation();
    _candidates.clear();
    for (const QString &id : _home.states.entityIds()) {
        if (_home.groups.isGroup(id) || _home.groups.isMember(id) || id.contains(u"alarm"_s))
            continue;
        const EntityRecord *entity = _home.states.find(id);
        const QString domain = entity->domain();
        bool numeric = false;
        // The ok flag keeps only sensors whose state parses as a number.
        entity->state.toDouble(&numeric);
        if ((domain == u"sensor"_s && numeric) || domain == u"binary_sensor"_s || domain == u"switch"_s
            || domain == u"light"_s || domain == u"input_boolean"_s)
            _candidates << id;
    }
    // Indices from the old list mean nothing in the new one, so the walk starts again from the
    // front.
    _cursor = 0;
}

void ChangeDriver::burst(int count)
{
    for (int i = 0; i < count; ++i)
        changeOne();
}

void ChangeDriver::changeOne()
{
    refreshCandidates();
    if (_candidates.isEmpty())
        return;
    const QString id = _candidates.at(_cursor);
    _cursor = (_cursor + 1) % _candidates.size();
    const EntityRecord *entity = _home.states.find(id);
    const Context context = Context::fresh();
    ++_step;
    if (entity->domain() == u"sensor"_s) {
        // Drift by a small step that always changes the text.
        const double value = entity->state.toDouble();
        // _step is already incremented: steps 1 to 6 give +0.2 to +0.7, step 7 gives -0.1, and the
        // sign flips every 7 steps.
        const double delta = ((_step % 7) + 1) / 10.0 * ((_step / 7) % 2 == 0 ? 1 : -1);
        const bool whole = !entity->state.contains(u'.');
        // Whole values move by ±1, so "21" becomes "22"; others move by delta and print with one
        // decimal, so "20.5" becomes "20.7".
        const double next = whole ? value + (delta > 0 ? 1 : -1) : value + delta;
        _home.states.writeState(id, whole ? QString::number(qint64(next)) : QString::number(next, 'f', 1), context);
    } else if (entity->domain() == u"light"_s) {
        // Lights change the way a service call changes them.
        _home.services.call(u"light"_s, u"toggle"_s, QJsonObject { { u"entity_id"_s, id } }, QJsonObject(), context);
    } else {
        // Any state other than "on", "unavailable" included, becomes "on".
        _home.states.writeState(id, entity->state == u"on"_s ? u"off"_s : u"on"_s, context);
    }
    ++_made;
}

} // namespace simhome
