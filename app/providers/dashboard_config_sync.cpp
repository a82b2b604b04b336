/*
 * Numbers local dashboard changes and uploads stored ones one at a time, holding a durable
 * unsynced flag in the preferences. Three counters track changes asked for, ended and stored. send
 * keeps just one waiting Upload and starts the detached drain loop when none is running. drain
 * sends each upload under a time limit and clears the flag only under its stated condition. When
 * drain finishes it wakes the idle waiters. fetch first pushes unsynced changes through that same
 * queue and waits for idle, then requests the service's copy and parses it with read.
 */
#include "dashboard_config_sync.h"

#include "services/preferences_store.h"
#include "services/quillane_api_service.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/logging.h"
#include "utils/time_limit.h"

#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace quillane {

namespace {

// Set while a local dashboard change has not been accepted by the customer service.
const QString dashboardUnsyncedKey = QStringLiteral("app_settings_dashboard_unsynced");

void logWarning(const QString &line)
{
    logging::warning(lcCore, line);
}

} // namespace

DashboardConfigSync::DashboardConfigSync(
    QuillaneApiService &api, PreferencesStore &preferences, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , _api(api)
    , _preferences(preferences)
    , _timeout(timeout)
{
}

DashboardConfigSync::~DashboardConfigSync()
{
    // Completing with false makes any fetch waiting in idle give none instead of hanging.
    for (Completion<bool> &waiter : _idleWaiters)
        waiter.complete(false);
}

bool DashboardConfigSync::unsynced() const
{
    const QJsonValue value = _preferences.value(dashboardUnsyncedKey);
    // A missing or non-boolean value counts as synced.
    return value.isBool() && value.toBool();
}

void DashboardConfigSync::setUnsynced(bool unsynced)
{
    // Storage errors are logged and swallowed, so the flag may keep its old value while the caller
    // carries on.
    try {
        if (unsynced)
            _preferences.setBool(dashboardUnsyncedKey, true);
        else
            _preferences.remove(dashboardUnsyncedKey);
    } catch (...) {
        logWarning(
            QStringLiteral("[AppState] Error storing the dashboard sync flag: ") + errorText(std::current_exception()));
    }
}

quint64 DashboardConfigSync::localChangeBegun()
{
    // Numbering starts at 1, so a mark of 0 means no change had been asked for.
    return ++_begun;
}

void DashboardConfigSync::localChangeStored(quint64 change, std::optional<Account> account, DashboardConfig config)
{
    // max keeps the counters from moving back when changes end out of order: if change 2 is stored
    // before change 1, _stored stays 2.
    _ended = std::max(_ended, change);
    _stored = std::max(_stored, change);
    // Without an account nothing goes online and the unsynced flag is left alone.
    if (!account)
        return;
    setUnsynced(true);
    send(Upload { change, std::move(*account), std::move(config) });
}

void DashboardConfigSync::localChangeFailed(quint64 change)
{
    _ended = std::max(_ended, change);
}

void DashboardConfigSync::forget()
{
    // Only the upload not yet sent is dropped; one already in flight still finishes.
    _waiting.reset();
    setUnsynced(false);
}

bool DashboardConfigSync::serviceCopyMayReplace(quint64 mark) const
{
    // Example: with mark 4, _begun 4, _ended 4, nothing sending and the flag clear, the copy may
    // replace; once change 5 is begun it may not.
    return _begun == mark && _ended == _begun && !_sending && !unsynced();
}

void DashboardConfigSync::send(Upload upload)
{
    _waiting = std::move(upload); // a change still waiting is replaced by the newer one
    if (!_sending)
        runDetached(drain(), QStringLiteral("[AppState] Dashboard sync"));
}

QCoro::Task<> DashboardConfigSync::drain()
{
    QPointer<DashboardConfigSync> self(this);
    // While _sending is true, send only swaps the waiting upload and the loop below picks it up.
    _sending = true;
    while (_waiting) {
        // Taking the upload empties _waiting, so a send made during the request's await refills it
        // for the next round.
        const Upload upload = *std::exchange(_waiting, std::nullopt);
        bool accepted = false;
        try {
            // Errors and time-outs are caught here; they leave accepted false and the loop goes on
            // to any newer upload.
            accepted = co_await withTimeLimit(
                [&](Cancellation cancellation) {
                    return _api.saveDashboardConfigOnline(
                        upload.account.systemId, upload.account.email, upload.config, cancellation);
                },
                _timeout, QStringLiteral("Request timed out while saving dashboard config"));
            if (!accepted)
                logWarning(QStringLiteral("Failed to sync dashboard config online"));
        } catch (...) {
            logWarning(QStringLiteral("Error syncing dashboard config online: ") + errorText(std::current_exception()));
        }
        // If the object was destroyed during the request, stop without touching any member; the
        // destructor has already resumed the waiters.
        if (!self)
            co_return;
        // Only the newest stored change settles it, and only while no newer one is on its way.
        if (accepted && upload.change == _stored && _ended == _begun && !_waiting)
            setUnsynced(false);
    }
    _sending = false;
    // The list is emptied before the waiters complete, so anything they start afterwards registers
    // on a fresh list.
    for (Completion<bool> &waiter : std::exchange(_idleWaiters, {}))
        waiter.complete(true);
}

QCoro::Task<bool> DashboardConfigSync::idle()
{
    // With no drain running, idle answers at once.
    if (!_sending)
        co_return true;
    Completion<bool> idle;
    _idleWaiters.append(idle);
    co_return co_await idle;
}

QCoro::Task<std::optional<DashboardConfig>> DashboardConfigSync::fetch(
    Account account, DashboardConfig local, std::function<bool()> stale)
{
    QPointer<DashboardConfigSync> self(this);
    if (unsynced()) {
        // The local copy has changes the customer service has not taken yet:
        // send them first, in line with the uploads on their way, and keep
        // them when the service still refuses.
        if (!_sending && !_waiting)
            send(Upload { _stored, account, local });
        // An upload already queued or sending carries the changes, so none is added. The upload
        // made here takes _stored as its number so that its acceptance can clear the flag.
        const bool ended = co_await idle();
        // False from idle means the object was destroyed while waiting.
        if (!ended || !self || stale())
            co_return std::nullopt;
        // Still unsynced after the drain means the newest stored change was refused or a newer
        // change is pending.
        if (unsynced()) {
            logWarning(QStringLiteral("[AppState] Local dashboard changes not yet saved online; keeping them"));
            co_return std::nullopt;
        }
    }
    // This request is not inside a try, so its failures and time-outs reach the caller.
    const UserConfigResponse response = co_await withTimeLimit(
        [&](Cancellation cancellation) { return _api.getUserConfig(account.systemId, account.email, cancellation); },
        _timeout, QStringLiteral("Request timed out while fetching user config"));
    if (!self || stale())
        co_return std::nullopt;
    co_return read(response.dashboardConfig());
}

// Only a string or an object is read; any other JSON type gives none without a log. Errors from
// DashboardConfig::fromJson are caught and logged as well.
std::optional<DashboardConfig> DashboardConfigSync::read(const std::optional<QJsonValue> &value)
{
    if (!value)
        return std::nullopt;
    try {
        if (value->isString()) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(value->toString().toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError)
                throw AppError::exception(parseError.errorString());
            if (!document.isObject())
                throw AppError::exception(QStringLiteral("The dashboard configuration is not a JSON object"));
            return DashboardConfig::fromJson(document.object());
        }
        if (value->isObject())
            return DashboardConfig::fromJson(value->toObject());
    } catch (...) {
        logWarning(QStringLiteral("Failed to parse dashboard config: ") + errorText(std::current_exception()));
    }
    return std::nullopt;
}

} // namespace quillane
