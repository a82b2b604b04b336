/*
 * Delivers sign-in states through the event loop. AuthStateStream queues each value and its end as
 * calls on itself. AuthStateBroadcaster remembers the last known state and holds weak pointers to
 * the streams it created, pushing changes to those still alive.
 */
#include "account_auth_plugin.h"

#include <QMetaObject>

namespace quillane {

AuthStateStream::AuthStateStream(QObject *parent)
    : QObject(parent)
{
}

void AuthStateStream::push(AuthState state)
{
    if (_ending)
        return;
    // The stream is the context of the queued call, so a stream deleted before delivery gets
    // nothing.
    QMetaObject::invokeMethod(
        this, [this, state]() { Q_EMIT changed(state); }, Qt::QueuedConnection);
}

void AuthStateStream::end()
{
    if (_ending)
        return;
    // Set at queue time, so a push made after end is ignored even before ended is emitted.
    _ending = true;
    QMetaObject::invokeMethod(
        this, [this]() { Q_EMIT ended(); }, Qt::QueuedConnection);
}

std::unique_ptr<AuthStateStream> AuthStateStream::single(AuthState state)
{
    auto stream = std::make_unique<AuthStateStream>();
    stream->push(std::move(state));
    stream->end();
    return stream;
}

AuthStateBroadcaster::~AuthStateBroadcaster()
{
    for (const QPointer<AuthStateStream> &stream : std::as_const(_streams)) {
        if (stream)
            stream->end();
    }
}

std::unique_ptr<AuthStateStream> AuthStateBroadcaster::subscribe()
{
    auto stream = std::make_unique<AuthStateStream>();
    if (_known)
        stream->push(_current);
    // A QPointer turns null once its owner deletes the stream; pruning keeps the list from
    // growing.
    _streams.removeAll(nullptr);
    _streams.append(stream.get());
    return stream;
}

void AuthStateBroadcaster::publish(AuthState state)
{
    // A repeat of the known state reaches no stream. The very first publish always goes through,
    // even when it is none.
    if (_known && state == _current)
        return;
    _known = true;
    _current = std::move(state);
    _streams.removeAll(nullptr);
    for (const QPointer<AuthStateStream> &stream : std::as_const(_streams))
        stream->push(_current);
}

} // namespace quillane
