#include "app_settings.h"

#include "utils/app_error.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>

namespace quillane {
namespace {

[[noreturn]] void invalidValue(const QString &key, QLatin1String expected)
{
    throw AppError::exception(
        QStringLiteral("Invalid settings value \"") + key + QStringLiteral("\": expected ") + expected);
}

QString requiredText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        invalidValue(key, QLatin1String("a text"));
    return value.toString();
}

// The value under the key, none when it is absent or null; a value of another
// type than the check accepts is a decoding error.
std::optional<QJsonValue> optionalValue(
    const QJsonObject &json, const QString &key, bool (QJsonValue::*hasType)() const, QLatin1String expected)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!(value.*hasType)())
        invalidValue(key, expected);
    return value;
}

std::optional<QString> optionalText(const QJsonObject &json, const QString &key)
{
    const auto value = optionalValue(json, key, &QJsonValue::isString, QLatin1String("a text or null"));
    return value ? std::optional<QString>(value->toString()) : std::nullopt;
}

std::optional<bool> optionalBool(const QJsonObject &json, const QString &key)
{
    const auto value = optionalValue(json, key, &QJsonValue::isBool, QLatin1String("true, false or null"));
    return value ? std::optional<bool>(value->toBool()) : std::nullopt;
}

std::optional<QJsonArray> optionalArray(const QJsonObject &json, const QString &key)
{
    const auto value = optionalValue(json, key, &QJsonValue::isArray, QLatin1String("a list or null"));
    return value ? std::optional<QJsonArray>(value->toArray()) : std::nullopt;
}

std::optional<QJsonObject> optionalObject(const QJsonObject &json, const QString &key)
{
    const auto value = optionalValue(json, key, &QJsonValue::isObject, QLatin1String("an object or null"));
    return value ? std::optional<QJsonObject>(value->toObject()) : std::nullopt;
}

// JSON numbers are doubles: an integer is an integral number that a double
// holds exactly (|n| <= 2^53); the text "12" is not one.
std::optional<qint64> optionalInteger(const QJsonObject &json, const QString &key)
{
    const QLatin1String expected("an integer or null");
    const auto value = optionalValue(json, key, &QJsonValue::isDouble, expected);
    if (!value)
        return std::nullopt;
    constexpr double largestExact = 9007199254740992.0;
    const double number = value->toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > largestExact)
        invalidValue(key, expected);
    return static_cast<qint64>(number);
}

std::optional<QStringList> optionalTextList(const QJsonObject &json, const QString &key)
{
    const std::optional<QJsonArray> array = optionalArray(json, key);
    if (!array)
        return std::nullopt;
    QStringList texts;
    texts.reserve(array->size());
    for (const QJsonValue &element : *array) {
        if (!element.isString())
            invalidValue(key, QLatin1String("a list of texts"));
        texts << element.toString();
    }
    return texts;
}

json::Value orNull(const std::optional<QString> &text)
{
    return text ? json::Value(*text) : json::Value();
}

} // namespace

// --- HomeAssistantConfig ---

HomeAssistantConfig HomeAssistantConfig::fromJson(const QJsonObject &json)
{
    return { requiredText(json, QStringLiteral("url")), requiredText(json, QStringLiteral("token")) };
}

json::OrderedObject HomeAssistantConfig::toJson() const
{
    return { { QStringLiteral("url"), url }, { QStringLiteral("token"), token } };
}

// --- DashboardSection ---

DashboardSection::DashboardSection(QString id, QString name, bool isVisible)
    : _id(std::move(id))
    , _name(std::move(name))
    , _isVisible(isVisible)
{
}

DashboardSection DashboardSection::fromJson(const QJsonObject &json)
{
    return DashboardSection(requiredText(json, QStringLiteral("id")), requiredText(json, QStringLiteral("name")),
        optionalBool(json, QStringLiteral("isVisible")).value_or(true));
}

json::OrderedObject DashboardSection::toJson() const
{
    return { { QStringLiteral("id"), _id }, { QStringLiteral("name"), _name },
        { QStringLiteral("isVisible"), _isVisible } };
}

// --- DashboardConfig ---

DashboardConfig::DashboardConfig(QStringList favoriteEntityIds, QStringList topSensorEntityIds,
    QList<DashboardSection> dashboardLayout, std::optional<QString> inHomeTrackerEntityId,
    std::optional<QString> remoteTrackerEntityId, std::optional<QStringList> notificationDeviceEntityIds, QString theme,
    QString sortBy, bool showTopSensors)
    : _favoriteEntityIds(std::move(favoriteEntityIds))
    , _topSensorEntityIds(std::move(topSensorEntityIds))
    , _dashboardLayout(std::move(dashboardLayout))
    , _inHomeTrackerEntityId(std::move(inHomeTrackerEntityId))
    , _remoteTrackerEntityId(std::move(remoteTrackerEntityId))
    , _notificationDeviceEntityIds(std::move(notificationDeviceEntityIds))
    , _theme(std::move(theme))
    , _sortBy(std::move(sortBy))
    , _showTopSensors(showTopSensors)
{
}

QList<DashboardSection> DashboardConfig::getDefaultLayout()
{
    return {
        DashboardSection(QStringLiteral("categories"), QStringLiteral("Categories")),
        DashboardSection(QStringLiteral("sensors"), QStringLiteral("Sensors")),
        DashboardSection(QStringLiteral("devices-on"), QStringLiteral("Devices On")),
        DashboardSection(QStringLiteral("all-devices"), QStringLiteral("All Devices")),
    };
}

QStringList DashboardConfig::getDefaultTopSensorEntityIds()
{
    return {
        QStringLiteral("weather.forecast_home"),
        QStringLiteral("light.all_lights"),
        QStringLiteral("alarm_control_panel.quillane"),
        QStringLiteral("sensor.average_humidity_sensor"),
        QStringLiteral("sensor.average_temperature_sensor"),
        QStringLiteral("binary_sensor.door_group_sensor"),
        QStringLiteral("binary_sensor.security_motion_group_sensor"),
        QStringLiteral("binary_sensor.sleeping_sensor"),
        QStringLiteral("binary_sensor.someone_home_sensor"),
        QStringLiteral("binary_sensor.smoke_group_sensor"),
        QStringLiteral("binary_sensor.window_group_sensor"),
        QStringLiteral("binary_sensor.carbon_monoxide_group_sensor"),
    };
}

DashboardConfig DashboardConfig::defaultConfig()
{
    return DashboardConfig({}, getDefaultTopSensorEntityIds(), getDefaultLayout());
}

DashboardConfig DashboardConfig::emptyConfig()
{
    return DashboardConfig({}, {}, getDefaultLayout());
}

DashboardConfig DashboardConfig::fromJson(const QJsonObject &json)
{
    QList<DashboardSection> layout;
    if (const std::optional<QJsonArray> sections = optionalArray(json, QStringLiteral("dashboardLayout"))) {
        layout.reserve(sections->size());
        for (const QJsonValue &section : *sections) {
            if (!section.isObject())
                invalidValue(QStringLiteral("dashboardLayout"), QLatin1String("a list of objects"));
            layout << DashboardSection::fromJson(section.toObject());
        }
    } else {
        layout = getDefaultLayout();
    }
    return DashboardConfig(optionalTextList(json, QStringLiteral("favoriteEntityIds")).value_or(QStringList()),
        optionalTextList(json, QStringLiteral("topSensorEntityIds")).value_or(getDefaultTopSensorEntityIds()),
        std::move(layout), optionalText(json, QStringLiteral("inHomeTrackerEntityId")),
        optionalText(json, QStringLiteral("remoteTrackerEntityId")),
        optionalTextList(json, QStringLiteral("notificationDeviceEntityIds")),
        optionalText(json, QStringLiteral("theme")).value_or(QStringLiteral("auto")),
        optionalText(json, QStringLiteral("sortBy")).value_or(QStringLiteral("name")),
        optionalBool(json, QStringLiteral("showTopSensors")).value_or(true));
}

json::OrderedObject DashboardConfig::toJson() const
{
    json::OrderedArray layout;
    for (const DashboardSection &section : _dashboardLayout)
        layout.append(section.toJson());
    return {
        { QStringLiteral("favoriteEntityIds"), json::stringArray(_favoriteEntityIds) },
        { QStringLiteral("topSensorEntityIds"), json::stringArray(_topSensorEntityIds) },
        { QStringLiteral("dashboardLayout"), std::move(layout) },
        { QStringLiteral("inHomeTrackerEntityId"), orNull(_inHomeTrackerEntityId) },
        { QStringLiteral("remoteTrackerEntityId"), orNull(_remoteTrackerEntityId) },
        { QStringLiteral("notificationDeviceEntityIds"),
            _notificationDeviceEntityIds ? json::Value(json::stringArray(*_notificationDeviceEntityIds))
                                         : json::Value() },
        { QStringLiteral("theme"), _theme },
        { QStringLiteral("sortBy"), _sortBy },
        { QStringLiteral("showTopSensors"), _showTopSensors },
    };
}

DashboardConfig DashboardConfig::copyWith(const Changes &changes) const
{
    DashboardConfig copy = *this;
    if (changes.favoriteEntityIds)
        copy._favoriteEntityIds = *changes.favoriteEntityIds;
    if (changes.theme)
        copy._theme = *changes.theme;
    if (changes.topSensorEntityIds)
        copy._topSensorEntityIds = *changes.topSensorEntityIds;
    return copy;
}

// --- AppSettings ---

AppSettings::AppSettings()
    : _f { .dashboardConfig = DashboardConfig::defaultConfig() }
{
}

AppSettings::AppSettings(Fields fields)
    : _f(std::move(fields))
{
}

AppSettings AppSettings::fromJson(const QJsonObject &json)
{
    std::optional<HomeAssistantConfig> homeAssistantConfig;
    if (const std::optional<QJsonObject> config = optionalObject(json, QStringLiteral("homeAssistantConfig")))
        homeAssistantConfig = HomeAssistantConfig::fromJson(*config);
    const std::optional<QJsonObject> dashboard = optionalObject(json, QStringLiteral("dashboard_config"));
    return AppSettings(Fields {
        .homeAssistantConfig = std::move(homeAssistantConfig),
        .systemId = optionalText(json, QStringLiteral("systemId")),
        .customerId = optionalText(json, QStringLiteral("customerId")),
        .userType = optionalText(json, QStringLiteral("userType")),
        .userRoleId = optionalInteger(json, QStringLiteral("userRoleId")),
        .brandId = optionalText(json, QStringLiteral("brand_id")),
        .dashboardConfig = dashboard ? DashboardConfig::fromJson(*dashboard) : DashboardConfig::emptyConfig(),
        .themePreference = optionalText(json, QStringLiteral("themePreference")),
    });
}

json::OrderedObject AppSettings::toJson() const
{
    return {
        { QStringLiteral("homeAssistantConfig"),
            _f.homeAssistantConfig ? json::Value(_f.homeAssistantConfig->toJson()) : json::Value() },
        { QStringLiteral("systemId"), orNull(_f.systemId) },
        { QStringLiteral("customerId"), orNull(_f.customerId) },
        { QStringLiteral("userType"), orNull(_f.userType) },
        { QStringLiteral("userRoleId"), _f.userRoleId ? json::Value(*_f.userRoleId) : json::Value() },
        { QStringLiteral("brand_id"), orNull(_f.brandId) },
        { QStringLiteral("dashboard_config"), _f.dashboardConfig.toJson() },
        { QStringLiteral("themePreference"), orNull(_f.themePreference) },
    };
}

AppSettings AppSettings::copyWith(DashboardConfig dashboardConfig, std::optional<QString> themePreference) const
{
    Fields fields = _f;
    fields.dashboardConfig = std::move(dashboardConfig);
    if (themePreference)
        fields.themePreference = std::move(themePreference);
    return AppSettings(std::move(fields));
}

} // namespace quillane
