#pragma once

#include "models/app_settings.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quillane {

class PreferencesStore;
class QuillaneApiService;

// Keeps the dashboard configuration in step with the customer service: sends
// local changes online, fetches the service's copy, and remembers (in the
// preferences, across restarts) that a local change has not been accepted
// yet, so the service's older copy never replaces it.
class DashboardConfigSync : public QObject {
    Q_OBJECT
public:
    DashboardConfigSync(QuillaneApiService &api, PreferencesStore &preferences, std::chrono::milliseconds timeout,
        QObject *parent = nullptr);

    // A local change has not been accepted by the customer service.
    bool unsynced() const;
    void setUnsynced(bool unsynced);

    // Sends a local change in the background; the change counts as unsynced
    // until the service accepts it while no further local save is running.
    void saveOnline(QString systemId, QString email, DashboardConfig config, std::function<bool()> localSaveRunning);

    // The service's copy. Unsynced local changes are sent first; while the
    // service still refuses them the answer is none (they are kept). Also
    // none when the service has no readable copy, or when stale() turns true
    // between the steps. A failure or time-out passes out.
    QCoro::Task<std::optional<DashboardConfig>> fetch(
        QString systemId, QString email, DashboardConfig local, std::function<bool()> stale);

    // The dashboard configuration in the customer service's answer: a JSON
    // object or its text; none (logged) when absent or unreadable.
    static std::optional<DashboardConfig> read(const std::optional<QJsonValue> &value);

private:
    QuillaneApiService &_api;
    PreferencesStore &_preferences;
    std::chrono::milliseconds _timeout;
};

} // namespace quillane
