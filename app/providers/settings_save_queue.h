#pragma once

#include "models/app_settings.h"
#include "utils/completion.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillane {

// Stores settings one after the other, in the order they were asked for, so
// a save never overtakes an earlier one and no change is lost. A save whose
// session ends while it writes is handed back after the write (Abandoned),
// so that what it wrote can be undone before the next save runs.
class SettingsSaveQueue : public QObject {
    Q_OBJECT
public:
    struct Request {
        AppSettings settings;
        quint64 session = 0; // the session it was asked for in
        // The number of the local change it stores; none: the customer service's dashboard.
        std::optional<quint64> localChange;
        std::optional<QString> account; // the uid of the account it was asked for
    };
    // Writes the settings to the store; throws on failure.
    using Store = std::function<QCoro::Task<>(AppSettings)>;
    // Whether a request asked for in this session may still take effect.
    using IsCurrent = std::function<bool(quint64 session)>;
    // One request has been written (no error) or has failed, in queue order.
    using Finished = std::function<void(const Request &request, std::exception_ptr error)>;
    // A request that was written while its session ended; runs before the next request.
    using Abandoned = std::function<QCoro::Task<>(Request request)>;

    SettingsSaveQueue(
        Store store, IsCurrent isCurrent, Finished finished, Abandoned abandoned, QObject *parent = nullptr);
    // Every request still queued and every idle waiter completes with false.
    ~SettingsSaveQueue() override;

    // Queues a save after those already queued; whether it was written and
    // taken (its session still current).
    QCoro::Task<bool> save(Request request);
    // Completes when no save is running.
    QCoro::Task<> idle();
    bool isSaving() const { return _saving; }
    // The settings the last queued save will write, while saves run.
    const std::optional<AppSettings> &latest() const { return _latest; }

private:
    struct Pending {
        Request request;
        Completion<bool> done;
    };
    QCoro::Task<> drain();

    Store _store;
    IsCurrent _isCurrent;
    Finished _finished;
    Abandoned _abandoned;
    QList<std::shared_ptr<Pending>> _queue;
    bool _saving = false;
    QList<Completion<bool>> _idleWaiters;
    std::optional<AppSettings> _latest;
};

} // namespace quillane
