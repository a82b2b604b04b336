#include "settings_save_queue.h"

#include "utils/app_error.h"
#include "utils/detached.h"

#include <QPointer>

namespace quillane {

SettingsSaveQueue::SettingsSaveQueue(Store store, IsCurrent isCurrent, Finished finished, QObject *parent)
    : QObject(parent)
    , _store(std::move(store))
    , _isCurrent(std::move(isCurrent))
    , _finished(std::move(finished))
{
}

SettingsSaveQueue::~SettingsSaveQueue()
{
    for (const std::shared_ptr<Pending> &pending : std::as_const(_queue))
        pending->done.complete(false);
    for (Completion<bool> &waiter : _idleWaiters)
        waiter.complete(false);
}

QCoro::Task<bool> SettingsSaveQueue::save(AppSettings settings, quint64 session, std::optional<quint64> localChange)
{
    auto pending = std::make_shared<Pending>();
    pending->request = Request { settings, session, localChange };
    _latest = std::move(settings);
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
        if (!_isCurrent(pending->request.session)) {
            pending->done.complete(false);
            continue;
        }
        std::optional<QString> error;
        try {
            co_await _store(pending->request.settings);
        } catch (...) {
            error = errorText(std::current_exception());
        }
        if (!self) {
            pending->done.complete(false);
            co_return;
        }
        if (!_isCurrent(pending->request.session)) {
            pending->done.complete(false);
            continue;
        }
        _finished(pending->request, error);
        pending->done.complete(!error);
        if (!self)
            co_return;
    }
    _saving = false;
    _latest.reset();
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
