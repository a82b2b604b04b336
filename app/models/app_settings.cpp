/*
 * Reads and writes the persisted settings JSON: AppSettings, its dashboard configuration, the
 * dashboard's sections and the Home Assistant connection. Typed helpers read one key each and
 * throw an AppError through invalidValue on a wrong type. FieldReader decides whether that error
 * ends the whole decode or is only recorded. AppSettings::fromJson passes its `unreadable` list
 * down to DashboardConfig::fromJson and from there to each DashboardSection::fromJson. Each level
 * keeps its unrecognised keys and writes them back after its own keys.
 */
#include "app_settings.h"

#include "utils/app_error.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>

namespace quillane {
namespace {

// The single source of decoding errors. The message names the key and the expected form, for
// example: Invalid settings value "userRoleId": expected an integer or null.
[[noreturn]] void invalidValue(const QString &key, QLatin1String expected)
{
    throw AppError::exception(
        QStringLiteral("Invalid settings value \"") + key + QStringLiteral("\": expected ") + expected);
}

QString requiredText(const QJsonObject &json, const QString &key)
{
    // An absent key gives an undefined value and null is not a string, so a missing key, a null
    // and a number all throw.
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
    // The type check is a QJsonValue member such as isString, passed as a pointer so one body
    // serves the text, bool, list and object readers.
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
    // This is 2^53. Tracing values through the check: 3.0 reads as 3, 2.5 fails the floor test,
    // and 1e300 fails the magnitude test. Within the limit, the cast to qint64 cannot overflow.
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
        // A single non-text element fails the whole list, so with `unreadable` the entire list
        // falls back to its default rather than dropping that one element.
        if (!element.isString())
            invalidValue(key, QLatin1String("a list of texts"));
        texts << element.toString();
    }
    return texts;
}

// Reads the fields of a record. Without a list of what could not be read, a
// field that cannot be read throws; with one, it reads as none (so it takes
// its default) and its error goes to the list.
class FieldReader {
public:
    explicit FieldReader(QStringList *unreadable)
        : _unreadable(unreadable)
    {
    }

    // Only an AppError is caught; any other exception propagates. `{}` is an empty optional, so
    // the caller's value_or then supplies the field's default.
    template <typename Read> auto operator()(Read read) const -> decltype(read())
    {
        if (!_unreadable)
            return read();
        try {
            return read();
        } catch (const AppError &error) {
            *_unreadable << error.text();
            return {};
        }
    }

private:
    QStringList *_unreadable;
};

// The members of `json` whose keys are not among `known`: kept as they are
// and written back after the known ones.
QJsonObject unknownMembers(const QJsonObject &json, std::initializer_list<QLatin1String> known)
{
    // This is a copy of the whole object with the known keys removed, so every key the code does
    // not read survives a read-then-write cycle.
    QJsonObject others = json;
    for (const QLatin1String key : known)
        others.remove(key);
    return others;
}

json::OrderedObject withOtherKeys(json::OrderedObject object, const QJsonObject &others)
{
    for (auto it = others.begin(); it != others.end(); ++it) {
        // A key the code writes itself keeps its value. Other keys are appended after the known
        // ones, in QJsonObject's iteration order.
        if (!object.contains(it.key()))
            object.insert(it.key(), QJsonValue(it.value()));
    }
    return object;
}

json::Value orNull(const std::optional<QString> &text)
{
    // A missing optional text is written as JSON null, not omitted, so every known key is always
    // present in the output.
    return text ? json::Value(*text) : json::Value();
}

} // namespace

// --- HomeAssistantConfig ---

HomeAssistantConfig HomeAssistantConfig::fromJson(const QJsonObject &json)
{
    // Neither key goes through FieldReader, so a bad url or token throws here.
    // AppSettings::fromJson catches it when given `unreadable` and then drops the whole config.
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

DashboardSection DashboardSection::fromJson(const QJsonObject &json, QStringList *unreadable)
{
    const FieldReader field(unreadable);
    // id and name are read without FieldReader: a section missing either one throws even when
    // `unreadable` is given. Only isVisible can fall back, to true.
    DashboardSection section(requiredText(json, QStringLiteral("id")), requiredText(json, QStringLiteral("name")),
        field([&] { return optionalBool(json, QStringLiteral("isVisible")); }).value_or(true));
    section._otherKeys
        = unknownMembers(json, { QLatin1String("id"), QLatin1String("name"), QLatin1String("isVisible") });
    return section;
}

json::OrderedObject DashboardSection::toJson() const
{
    return withOtherKeys({ { QStringLiteral("id"), _id }, { QStringLiteral("name"), _name },
                             { QStringLiteral("isVisible"), _isVisible } },
        _otherKeys);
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
    // Used by the default AppSettings constructor. Contrast emptyConfig, which fromJson uses when
    // "dashboard_config" is absent.
    return DashboardConfig({}, getDefaultTopSensorEntityIds(), getDefaultLayout());
}

DashboardConfig DashboardConfig::emptyConfig()
{
    return DashboardConfig({}, {}, getDefaultLayout());
}

DashboardConfig DashboardConfig::fromJson(const QJsonObject &json, QStringList *unreadable)
{
    const FieldReader field(unreadable);
    // A non-object entry, or a section that throws on id or name, fails the whole layout. Under
    // FieldReader the layout then falls back to getDefaultLayout. A bad isVisible alone is
    // recorded inside the section, and the section stays in the layout.
    const auto readLayout = [&]() -> std::optional<QList<DashboardSection>> {
        const std::optional<QJsonArray> sections = optionalArray(json, QStringLiteral("dashboardLayout"));
        if (!sections)
            return std::nullopt;
        QList<DashboardSection> layout;
        layout.reserve(sections->size());
        for (const QJsonValue &section : *sections) {
            if (!section.isObject())
                invalidValue(QStringLiteral("dashboardLayout"), QLatin1String("a list of objects"));
            layout << DashboardSection::fromJson(section.toObject(), unreadable);
        }
        return layout;
    };
    const auto textList = [&](const QString &key) { return field([&] { return optionalTextList(json, key); }); };
    const auto text = [&](const QString &key) { return field([&] { return optionalText(json, key); }); };
    // Each argument is read separately, so with `unreadable` one damaged key takes its default and
    // the others still read. value_or applies only to an absent, null or unreadable key, so an
    // empty list in the JSON stays empty. notificationDeviceEntityIds has no value_or and stays
    // none.
    DashboardConfig config(textList(QStringLiteral("favoriteEntityIds")).value_or(QStringList()),
        textList(QStringLiteral("topSensorEntityIds")).value_or(getDefaultTopSensorEntityIds()),
        field(readLayout).value_or(getDefaultLayout()), text(QStringLiteral("inHomeTrackerEntityId")),
        text(QStringLiteral("remoteTrackerEntityId")), textList(QStringLiteral("notificationDeviceEntityIds")),
        text(QStringLiteral("theme")).value_or(QStringLiteral("auto")),
        text(QStringLiteral("sortBy")).value_or(QStringLiteral("name")),
        field([&] { return optionalBool(json, QStringLiteral("showTopSensors")); }).value_or(true));
    // The nine keys read above are removed; anything else in the dashboard object goes to
    // _otherKeys.
    config._otherKeys = unknownMembers(json,
        { QLatin1String("favoriteEntityIds"), QLatin1String("topSensorEntityIds"), QLatin1String("dashboardLayout"),
            QLatin1String("inHomeTrackerEntityId"), QLatin1String("remoteTrackerEntityId"),
            QLatin1String("notificationDeviceEntityIds"), QLatin1String("theme"), QLatin1String("sortBy"),
            QLatin1String("showTopSensors") });
    return config;
}

json::OrderedObject DashboardConfig::toJson() const
{
    json::OrderedArray layout;
    for (const DashboardSection &section : _dashboardLayout)
        layout.append(section.toJson());
    return withOtherKeys(
        {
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
        },
        _otherKeys);
}

DashboardConfig DashboardConfig::copyWith(const Changes &changes) const
{
    // Only favourites, theme and top sensors can be replaced. Fields left unset in `changes`, and
    // every other member including _otherKeys, keep this object's values.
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

AppSettings AppSettings::fromJson(const QJsonObject &json, QStringList *unreadable)
{
    const FieldReader field(unreadable);
    const auto text = [&](const QString &key) { return field([&] { return optionalText(json, key); }); };
    // The dashboard is read before the other fields. Given `unreadable`, errors inside it are
    // caught per field within DashboardConfig::fromJson. Here only a "dashboard_config" that is
    // not an object is recorded, and that case falls back to emptyConfig.
    std::optional<DashboardConfig> dashboard = field([&]() -> std::optional<DashboardConfig> {
        const std::optional<QJsonObject> object = optionalObject(json, QStringLiteral("dashboard_config"));
        return object ? std::optional(DashboardConfig::fromJson(*object, unreadable)) : std::nullopt;
    });
    return AppSettings(Fields {
        .homeAssistantConfig = field([&]() -> std::optional<HomeAssistantConfig> {
            const std::optional<QJsonObject> config = optionalObject(json, QStringLiteral("homeAssistantConfig"));
            return config ? std::optional(HomeAssistantConfig::fromJson(*config)) : std::nullopt;
        }),
        .systemId = text(QStringLiteral("systemId")),
        .customerId = text(QStringLiteral("customerId")),
        .userType = text(QStringLiteral("userType")),
        .userRoleId = field([&] { return optionalInteger(json, QStringLiteral("userRoleId")); }),
        .brandId = text(QStringLiteral("brand_id")),
        .dashboardConfig = dashboard ? std::move(*dashboard) : DashboardConfig::emptyConfig(),
        .themePreference = text(QStringLiteral("themePreference")),
        .otherKeys = unknownMembers(json,
            { QLatin1String("homeAssistantConfig"), QLatin1String("systemId"), QLatin1String("customerId"),
                QLatin1String("userType"), QLatin1String("userRoleId"), QLatin1String("brand_id"),
                QLatin1String("dashboard_config"), QLatin1String("themePreference") }),
    });
}

json::OrderedObject AppSettings::toJson() const
{
    return withOtherKeys(
        {
            { QStringLiteral("homeAssistantConfig"),
                _f.homeAssistantConfig ? json::Value(_f.homeAssistantConfig->toJson()) : json::Value() },
            { QStringLiteral("systemId"), orNull(_f.systemId) },
            { QStringLiteral("customerId"), orNull(_f.customerId) },
            { QStringLiteral("userType"), orNull(_f.userType) },
            { QStringLiteral("userRoleId"), _f.userRoleId ? json::Value(*_f.userRoleId) : json::Value() },
            { QStringLiteral("brand_id"), orNull(_f.brandId) },
            { QStringLiteral("dashboard_config"), _f.dashboardConfig.toJson() },
            { QStringLiteral("themePreference"), orNull(_f.themePreference) },
        },
        _f.otherKeys);
}

AppSettings AppSettings::copyWith(DashboardConfig dashboardConfig, std::optional<QString> themePreference) const
{
    Fields fields = _f;
    fields.dashboardConfig = std::move(dashboardConfig);
    // An absent themePreference keeps the current one, so this method can never clear a stored
    // preference back to none.
    if (themePreference)
        fields.themePreference = std::move(themePreference);
    return AppSettings(std::move(fields));
}

} // namespace quillane
