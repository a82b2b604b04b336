#include "dashboard_config_sync.h"

#include "services/preferences_store.h"
#include "services/quillane_api_service.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/logging.h"
#include "utils/time_limit.h"

#include <QJsonDocument>
#include <QPointer>

namespace quillane {

namespace {

// Set while a local dashboard change has not been accepted by the customer service.
const QString dashboardUnsyncedKey = QStringLiteral("app_settings_dashboard_unsynced");

void logWarning(const QString &line)
{
    logging::warning(lcCore, line);
}

QCoro::Task<> sendOnline(QPointer<DashboardConfigSync> self, QuillaneApiService *api, QString systemId, QString email,
    DashboardConfig config, std::function<bool()> localSaveRunning)
{
    try {
        const bool accepted = co_await api->saveDashboardConfigOnline(systemId, email, config);
        if (!accepted)
            logWarning(QStringLiteral("Failed to sync dashboard config online"));
        else if (self && !localSaveRunning())
            self->setUnsynced(false);
    } catch (...) {
        logWarning(QStringLiteral("Error syncing dashboard config online: ") + errorText(std::current_exception()));
    }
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

bool DashboardConfigSync::unsynced() const
{
    const QJsonValue value = _preferences.value(dashboardUnsyncedKey);
    return value.isBool() && value.toBool();
}

void DashboardConfigSync::setUnsynced(bool unsynced)
{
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

void DashboardConfigSync::saveOnline(
    QString systemId, QString email, DashboardConfig config, std::function<bool()> localSaveRunning)
{
    setUnsynced(true);
    runDetached(sendOnline(QPointer<DashboardConfigSync>(this), &_api, std::move(systemId), std::move(email),
                    std::move(config), std::move(localSaveRunning)),
        QStringLiteral("[AppState] Dashboard sync"));
}

QCoro::Task<std::optional<DashboardConfig>> DashboardConfigSync::fetch(
    QString systemId, QString email, DashboardConfig local, std::function<bool()> stale)
{
    QPointer<DashboardConfigSync> self(this);
    if (unsynced()) {
        // The local copy has changes the customer service has not taken yet:
        // send them first, and keep them when the service still refuses.
        const bool accepted = co_await withTimeLimit(
            [&](Cancellation cancellation) {
                return _api.saveDashboardConfigOnline(systemId, email, local, cancellation);
            },
            _timeout, QStringLiteral("Request timed out while saving dashboard config"));
        if (!self || stale())
            co_return std::nullopt;
        if (!accepted) {
            logWarning(QStringLiteral("[AppState] Local dashboard changes not yet saved online; keeping them"));
            co_return std::nullopt;
        }
        setUnsynced(false);
    }
    const UserConfigResponse response = co_await withTimeLimit(
        [&](Cancellation cancellation) { return _api.getUserConfig(systemId, email, cancellation); }, _timeout,
        QStringLiteral("Request timed out while fetching user config"));
    if (!self || stale())
        co_return std::nullopt;
    co_return read(response.dashboardConfig());
}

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
