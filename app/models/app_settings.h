#pragma once

#include "utils/ordered_json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillane {

// The Home Assistant server the customer service handed out: its base address
// and its long-lived access token (used unchanged, never refreshed).
struct HomeAssistantConfig {
    QString url;
    QString token;

    // Both "url" and "token" must be texts.
    static HomeAssistantConfig fromJson(const QJsonObject &json);
    // "url", then "token".
    json::OrderedObject toJson() const;

    bool operator==(const HomeAssistantConfig &) const = default;
};

// One section of the dashboard: its id, its caption and whether it is shown.
class DashboardSection {
public:
    DashboardSection(QString id, QString name, bool isVisible = true);

    const QString &id() const { return _id; }
    const QString &name() const { return _name; }
    bool isVisible() const { return _isVisible; }

    // "id" and "name" must be texts; "isVisible" absent or null reads as true.
    // `unreadable`: see AppSettings::fromJson.
    static DashboardSection fromJson(const QJsonObject &json, QStringList *unreadable = nullptr);
    // "id", "name", "isVisible", then the keys this version does not read.
    json::OrderedObject toJson() const;
    const QJsonObject &otherKeys() const { return _otherKeys; }

    bool operator==(const DashboardSection &) const = default;

private:
    QString _id;
    QString _name;
    bool _isVisible;
    QJsonObject _otherKeys;
};

// The customer's dashboard: favourites, the top-sensors bar, the sections and
// the entities that receive this computer's position. The same JSON object is
// stored locally and sent to the customer service.
class DashboardConfig {
public:
    DashboardConfig(QStringList favoriteEntityIds, QStringList topSensorEntityIds,
        QList<DashboardSection> dashboardLayout, std::optional<QString> inHomeTrackerEntityId = std::nullopt,
        std::optional<QString> remoteTrackerEntityId = std::nullopt,
        std::optional<QStringList> notificationDeviceEntityIds = std::nullopt, QString theme = QStringLiteral("auto"),
        QString sortBy = QStringLiteral("name"), bool showTopSensors = true);

    // The four sections "categories", "sensors", "devices-on", "all-devices", all visible.
    static QList<DashboardSection> getDefaultLayout();
    // The twelve entities the top-sensors bar shows until the user picks others.
    static QStringList getDefaultTopSensorEntityIds();
    // No favourites, the default layout, no trackers and no notification devices, with:
    static DashboardConfig defaultConfig(); // the twelve default top sensors
    static DashboardConfig emptyConfig(); // no top sensors

    const QStringList &favoriteEntityIds() const { return _favoriteEntityIds; }
    const QStringList &topSensorEntityIds() const { return _topSensorEntityIds; }
    const QList<DashboardSection> &dashboardLayout() const { return _dashboardLayout; }
    const std::optional<QString> &inHomeTrackerEntityId() const { return _inHomeTrackerEntityId; }
    const std::optional<QString> &remoteTrackerEntityId() const { return _remoteTrackerEntityId; }
    const std::optional<QStringList> &notificationDeviceEntityIds() const { return _notificationDeviceEntityIds; }
    const QString &theme() const { return _theme; }
    const QString &sortBy() const { return _sortBy; }
    bool showTopSensors() const { return _showTopSensors; }

    // Keys absent or null take their defaults: no favourites, the twelve default top
    // sensors, the default layout, no trackers or notification devices, theme "auto",
    // sort "name", top sensors shown. A present empty list stays empty.
    // `unreadable`: see AppSettings::fromJson.
    static DashboardConfig fromJson(const QJsonObject &json, QStringList *unreadable = nullptr);
    // All nine keys in field order, missing values as null; then the keys this
    // version does not read, as they were read.
    json::OrderedObject toJson() const;
    const QJsonObject &otherKeys() const { return _otherKeys; }

    struct Changes {
        std::optional<QStringList> favoriteEntityIds;
        std::optional<QString> theme;
        std::optional<QStringList> topSensorEntityIds;
    };
    // A copy with the given fields replaced, for example copyWith({.theme = QStringLiteral("dark")}).
    DashboardConfig copyWith(const Changes &changes) const;

    bool operator==(const DashboardConfig &) const = default;

private:
    QStringList _favoriteEntityIds;
    QStringList _topSensorEntityIds;
    QList<DashboardSection> _dashboardLayout;
    std::optional<QString> _inHomeTrackerEntityId;
    std::optional<QString> _remoteTrackerEntityId;
    std::optional<QStringList> _notificationDeviceEntityIds;
    QString _theme;
    QString _sortBy;
    bool _showTopSensors;
    QJsonObject _otherKeys;
};

// The persisted settings of the signed-in customer.
class AppSettings {
public:
    // The fields in their stored order; build with designated initializers:
    // AppSettings({.systemId = id, .dashboardConfig = DashboardConfig::emptyConfig()}).
    struct Fields {
        std::optional<HomeAssistantConfig> homeAssistantConfig;
        std::optional<QString> systemId;
        std::optional<QString> customerId;
        std::optional<QString> userType;
        std::optional<qint64> userRoleId;
        std::optional<QString> brandId;
        DashboardConfig dashboardConfig;
        std::optional<QString> themePreference; // "light", "dark" or "auto"
        // Keys of the stored record that this version does not read (a newer
        // version's): written back as they were read.
        QJsonObject otherKeys;

        bool operator==(const Fields &) const = default;
    };

    // The settings of a customer nothing is known about: only the default
    // dashboard configuration (with the twelve default top sensors).
    AppSettings();
    explicit AppSettings(Fields fields);

    const std::optional<HomeAssistantConfig> &homeAssistantConfig() const { return _f.homeAssistantConfig; }
    const std::optional<QString> &systemId() const { return _f.systemId; }
    const std::optional<QString> &customerId() const { return _f.customerId; }
    const std::optional<QString> &userType() const { return _f.userType; }
    const std::optional<qint64> &userRoleId() const { return _f.userRoleId; }
    const std::optional<QString> &brandId() const { return _f.brandId; }
    const DashboardConfig &dashboardConfig() const { return _f.dashboardConfig; }
    const std::optional<QString> &themePreference() const { return _f.themePreference; }

    // Keys absent or null read as none; "dashboard_config" absent or null reads as
    // the empty dashboard configuration. A value of the wrong type (a "userRoleId"
    // that is not an integral number, a "homeAssistantConfig" that is not an object
    // with texts "url" and "token", ...) throws an AppError; given `unreadable`,
    // such a field instead takes its default (a damaged "dashboard_config" or
    // "homeAssistantConfig" as a whole, a damaged field inside the dashboard
    // alone), its error text goes to `unreadable` and the rest is read.
    // Keys this version does not know are kept (otherKeys, on each level).
    static AppSettings fromJson(const QJsonObject &json, QStringList *unreadable = nullptr);
    // "homeAssistantConfig", "systemId", "customerId", "userType", "userRoleId",
    // "brand_id", "dashboard_config", "themePreference"; missing values as null;
    // then the other keys.
    json::OrderedObject toJson() const;
    const QJsonObject &otherKeys() const { return _f.otherKeys; }

    // A copy with this dashboard configuration and, when given, this theme preference.
    AppSettings copyWith(DashboardConfig dashboardConfig, std::optional<QString> themePreference = std::nullopt) const;

    bool operator==(const AppSettings &) const = default;

private:
    Fields _f;
};

} // namespace quillane
