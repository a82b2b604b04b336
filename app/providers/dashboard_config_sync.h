#pragma once

#include "models/app_settings.h"
#include "utils/completion.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quillane {

class PreferencesStore;
class QuillaneApiService;

// Keeps the dashboard configuration in step with the customer service, and
// decides when the service's copy may replace the local one.
//
// Local changes are numbered when they are asked for. Once stored, each goes
// online after the upload before it has been answered, one at a time; a
// change still waiting to go is replaced by a newer one, so the newest always
// goes last. The dashboard counts as unsynced (remembered in the preferences,
// across restarts) from a stored change until the customer service accepts
// the newest stored change while no newer one is on its way to the store; an
// older change accepted after a newer one was refused leaves it unsynced.
class DashboardConfigSync : public QObject {
    Q_OBJECT
public:
    // Where the dashboard goes online.
    struct Account {
        QString systemId;
        QString email;
    };

    DashboardConfigSync(QuillaneApiService &api, PreferencesStore &preferences, std::chrono::milliseconds timeout,
        QObject *parent = nullptr);
    // Every fetch still waiting for the uploads resumes (with none).
    ~DashboardConfigSync() override;

    // --- local changes ---
    // A local change of the settings is on its way to the store; its number.
    quint64 localChangeBegun();
    // That change has been stored; with an account it goes online.
    void localChangeStored(quint64 change, std::optional<Account> account, DashboardConfig config);
    // That change could not be stored.
    void localChangeFailed(quint64 change);
    // The local changes not yet stored will not be (the session has ended).
    void localChangesDropped() { _ended = _begun; }
    // The stored home has gone: nothing local waits for the service any more.
    void forget();

    // --- the service's copy ---
    // Taken before the service's copy is asked for, to judge it by.
    quint64 mark() const { return _begun; }
    // Whether a copy asked for at `mark` may replace the local dashboard: no
    // local change has been asked for since, none is on its way, and every
    // one has been accepted online.
    bool serviceCopyMayReplace(quint64 mark) const;
    // The service's copy. Unsynced local changes are sent first (after the
    // uploads on their way); while the service has not accepted them the
    // answer is none (they are kept). Also none when the service has no
    // readable copy, or when stale() turns true between the steps. A failure
    // or time-out of the copy's request passes out.
    QCoro::Task<std::optional<DashboardConfig>> fetch(
        Account account, DashboardConfig local, std::function<bool()> stale);

    // The dashboard configuration in the customer service's answer: a JSON
    // object or its text; none (logged) when absent or unreadable.
    static std::optional<DashboardConfig> read(const std::optional<QJsonValue> &value);

private:
    struct Upload {
        quint64 change = 0;
        Account account;
        DashboardConfig config;
    };

    bool unsynced() const;
    void setUnsynced(bool unsynced);
    void send(Upload upload);
    QCoro::Task<> drain();
    // Completes when no upload is on its way; false when this object went first.
    QCoro::Task<bool> idle();

    QuillaneApiService &_api;
    PreferencesStore &_preferences;
    std::chrono::milliseconds _timeout;
    quint64 _begun = 0; // the number of the newest local change asked for
    quint64 _ended = 0; // the number of the newest local change stored or failed
    quint64 _stored = 0; // the number of the newest local change stored
    std::optional<Upload> _waiting;
    bool _sending = false;
    QList<Completion<bool>> _idleWaiters;
};

} // namespace quillane
