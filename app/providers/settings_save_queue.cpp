/*
 * Serialises settings writes: save() appends a request with its own completion and starts drain()
 * when none runs. drain() takes requests in order, drops or abandons those whose session is no
 * longer current, reports the rest through the finished callback, and when the queue is empty
 * completes the idle() waiters. _saving stays true from the drain's start until its queue runs
 * dry, so one drain runs at a time.
 */
#include "settings_save_queue.h"

#include "utils/detached.h"

#include <QPointer>

namespace quillane {

SettingsSaveQueue::SettingsSaveQueue(
    Store store, IsCurrent isCurrent, Finished finished, Abandoned abandoned, QObject *parent)
    : QObject(parent)
    , _store(std::move(store))
    , _isCurrent(std::move(isCurrent))
    , _finished(std::move(finished))
    , _abandoned(std::move(abandoned))
{
}

SettingsSaveQueue::~SettingsSaveQueue()
{
    for (const std::shared_ptr<Pending> &pending : std::as_const(_queue))
        pending->done.complete(false);
    for (Completion<bool> &waiter : _idleWaiters)
        waiter.complete(false);
}

QCoro::Task<bool> SettingsSaveQueue::save(Request request)
{
    auto pending = std::make_shared<Pending>();
    // Set before the request is moved, so it reflects the most recently queued settings.
    _latest = request.settings;
    pending->request = std::move(request);
    _queue.append(pending);
    if (!_saving)
        runDetached(drain(), QStringLiteral("[AppState] Settings save"));
    co_return co_await pending->done;
}

QCoro::Task<> SettingsSaveQueue::drain()
{
    QPointer<SettingsSaveQueue> self(this);
    _saving = true;
    while (!_queue.isEmpty()) {
        const std::shared_ptr<Pending> pending = _queue.takeFirst();
        // A request whose session ended before its turn is dropped unwritten and completes with
        // false.
        if (!_isCurrent(pending->request.session)) {
            pending->done.complete(false);
            continue;
        }
        std::exception_ptr error;
        try {
            co_await _store(pending->request.settings);
        } catch (...) {
            error = std::current_exception();
        }
        // The queue may have been destroyed while the store ran; its members must not be touched
        // then, so only this request is completed and the drain ends.
        if (!self) {
            pending->done.complete(false);
            co_return;
        }
        if (!_isCurrent(pending->request.session)) {
            // Written but no longer current: the abandoned callback runs, only after a successful
            // write, before the next request is taken.
            if (!error)
                co_await _abandoned(pending->request);
            pending->done.complete(false);
            if (!self)
                co_return;
            continue;
        }
        _finished(pending->request, error);
        pending->done.complete(!error);
        if (!self)
            co_return;
    }
    _saving = false;
    _latest.reset();
    // The waiters are moved out of the member before they are completed, so the member list is not
    // walked while completions run.
    for (Completion<bool> &waiter : std::exchange(_idleWaiters, {}))
        waiter.complete(true);
}

QCoro::Task<> SettingsSaveQueue::idle()
{
    if (!_saving)
        co_return;
    Completion<bool> idle;
    _idleWaiters.append(idle);
    co_await idle;
}

} // namespace quillane
