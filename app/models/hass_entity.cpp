#include "hass_entity.h"

#include "models/state_object_errors.h"
#include "utils/app_error.h"
#include "utils/weather_utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <climits>
#include <cmath>

namespace quillane {
namespace {

// Keys are looked up as UTF-16 views: Qt compares those with its stored keys
// directly, which decodes a large state load about 1.7 times as fast as
// Latin-1 keys do. The keys a state load reads for every entity are constants,
// so even an unoptimised build does not measure their length on each lookup.
namespace keys {
constexpr QStringView entityId = u"entity_id";
constexpr QStringView state = u"state";
constexpr QStringView attributes = u"attributes";
constexpr QStringView lastChanged = u"last_changed";
constexpr QStringView lastUpdated = u"last_updated";
constexpr QStringView context = u"context";
constexpr QStringView id = u"id";
constexpr QStringView parentId = u"parent_id";
constexpr QStringView userId = u"user_id";
} // namespace keys

bool isNone(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

// A field that must be text: fails when absent or of another type.
QString requiredText(const QJsonObject &json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        failStateObject(key, QLatin1String("is missing or not text"));
    return value.toString();
}

// A field that may be text: the text, or none when absent or null; a value of
// another type calls fail, which throws.
template <class Fail> std::optional<QString> optionalText(const QJsonValue &value, Fail fail)
{
    if (isNone(value))
        return std::nullopt;
    if (!value.isString())
        fail();
    return value.toString();
}

// A field that is a map or none: none gives an empty map; another type fails.
QJsonObject optionalMap(const QJsonObject &json, QStringView key)
{
    const QJsonValue value = json.value(key);
    if (isNone(value))
        return {};
    if (!value.isObject())
        failStateObject(key, QLatin1String("is not a map"));
    return value.toObject();
}

std::optional<int> readInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Written so that not-a-number fails the range check too.
    if (!(number >= double(INT_MIN) && number <= double(INT_MAX)) || number != std::trunc(number))
        return std::nullopt;
    return static_cast<int>(number);
}

std::optional<QString> readText(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// What reading a list does with an element that does not read as T.
enum class Misfit {
    skip, // the element is left out
    noList, // the whole list reads as none
};

// A JSON list read element by element into a new list; none when the value is
// not a list. readElement gives none for an element that does not fit.
template <class T, class ReadElement>
std::optional<QList<T>> readList(const QJsonValue &value, ReadElement readElement, Misfit misfit)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<T> list;
    list.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (std::optional<T> item = readElement(element))
            list.append(std::move(*item));
        else if (misfit == Misfit::noList)
            return std::nullopt;
    }
    return list;
}

std::optional<QStringList> readTexts(const QJsonValue &value)
{
    return readList<QString>(value, readText, Misfit::skip);
}

QJsonValue attribute(const HassEntity &entity, QStringView key)
{
    return entity.attributes().value(key);
}

} // namespace

// ---- EntityContext ----

EntityContext EntityContext::fromJson(const QJsonObject &json)
{
    auto field
        = [&json](QStringView name) { return optionalText(json.value(name), [name] { failStateContext(name); }); };
    EntityContext context;
    context.id = field(keys::id).value_or(QString());
    context.parentId = field(keys::parentId);
    context.userId = field(keys::userId);
    return context;
}

json::OrderedObject EntityContext::toJson() const
{
    auto orNull = [](const std::optional<QString> &text) { return text ? json::Value(*text) : json::Value(nullptr); };
    return {
        { QStringLiteral("id"), id },
        { QStringLiteral("parent_id"), orNull(parentId) },
        { QStringLiteral("user_id"), orNull(userId) },
    };
}

// ---- WeatherForecast ----

WeatherForecast WeatherForecast::fromJson(const QJsonObject &json)
{
    return {
        readText(json.value(u"datetime")),
        readReal(json.value(u"temperature")),
        readReal(json.value(u"templow")),
        readText(json.value(u"condition")),
    };
}

// ---- HassEntity ----

HassEntity::HassEntity(Fields fields)
    : _entityId(std::move(fields.entityId))
    , _state(std::move(fields.state))
    , _attributes(std::move(fields.attributes))
    , _attributesJson(std::move(fields.attributesJson))
    , _lastChanged(std::move(fields.lastChanged))
    , _lastUpdated(std::move(fields.lastUpdated))
    , _context(std::move(fields.context))
{
}

HassEntity::~HassEntity() = default;

void HassEntity::decodeAttributes() const
{
    // The text was checked to be a JSON object when the entity was decoded.
    _attributes = QJsonDocument::fromJson(_attributesJson).object();
    _attributesJson = QByteArray();
}

HassEntity::Fields HassEntity::decodeFields(const QJsonObject &json)
{
    auto timestamp = [&json](QStringView name) {
        return optionalText(json.value(name), [name] {
            failStateObject(name, QLatin1String("is not text"));
        }).value_or(QString());
    };
    Fields fields;
    fields.entityId = requiredText(json, keys::entityId);
    fields.state = requiredText(json, keys::state);
    // QJsonObject is a value type: the entity's map is its own even though Qt
    // shares the storage until someone writes to either side.
    fields.attributes = optionalMap(json, keys::attributes);
    fields.lastChanged = timestamp(keys::lastChanged);
    fields.lastUpdated = timestamp(keys::lastUpdated);
    fields.context = EntityContext::fromJson(optionalMap(json, keys::context));
    return fields;
}

EntityPtr HassEntity::fromJson(const QJsonObject &json)
{
    return fromFields(decodeFields(json));
}

EntityPtr HassEntity::fromFields(Fields fields)
{
    const qsizetype dot = fields.entityId.indexOf(u'.');
    const QStringView domain = dot < 0 ? QStringView(fields.entityId) : QStringView(fields.entityId).left(dot);
    if (domain == u"light")
        return build<LightEntity>(std::move(fields));
    if (domain == u"climate")
        return build<ClimateEntity>(std::move(fields));
    if (domain == u"media_player")
        return build<MediaPlayerEntity>(std::move(fields));
    if (domain == u"cover")
        return build<CoverEntity>(std::move(fields));
    if (domain == u"fan")
        return build<FanEntity>(std::move(fields));
    if (domain == u"camera")
        return build<CameraEntity>(std::move(fields));
    if (domain == u"weather")
        return build<WeatherEntity>(std::move(fields));
    if (domain == u"vacuum")
        return build<VacuumEntity>(std::move(fields));
    return build<HassEntity>(std::move(fields));
}

json::OrderedObject HassEntity::toJson() const
{
    return {
        { QStringLiteral("entity_id"), _entityId },
        { QStringLiteral("state"), _state },
        { QStringLiteral("attributes"), QJsonValue(attributes()) },
        { QStringLiteral("last_changed"), _lastChanged },
        { QStringLiteral("last_updated"), _lastUpdated },
        { QStringLiteral("context"), _context.toJson() },
    };
}

EntityPtr HassEntity::copyWith(std::optional<QJsonObject> attributes, std::optional<QString> state) const
{
    QJsonObject json = toJson().toQJsonObject();
    if (state)
        json.insert(QLatin1String("state"), *state);
    if (attributes)
        json.insert(QLatin1String("attributes"), *attributes);
    return fromJson(json);
}

QString HassEntity::domain() const
{
    const qsizetype dot = _entityId.indexOf(u'.');
    return dot < 0 ? _entityId : _entityId.left(dot);
}

QString HassEntity::friendlyName() const
{
    const QJsonValue name = attribute(*this, u"friendly_name");
    return name.isString() ? name.toString() : _entityId;
}

std::optional<QString> HassEntity::unitOfMeasurement() const
{
    return readText(attribute(*this, u"unit_of_measurement"));
}

// ---- LightEntity ----

std::optional<int> LightEntity::brightness() const
{
    return readInt(attribute(*this, u"brightness"));
}
std::optional<int> LightEntity::colorTemp() const
{
    return readInt(attribute(*this, u"color_temp"));
}
std::optional<int> LightEntity::minMireds() const
{
    return readInt(attribute(*this, u"min_mireds"));
}
std::optional<int> LightEntity::maxMireds() const
{
    return readInt(attribute(*this, u"max_mireds"));
}
std::optional<int> LightEntity::colorTempKelvin() const
{
    return readInt(attribute(*this, u"color_temp_kelvin"));
}
std::optional<int> LightEntity::minColorTempKelvin() const
{
    return readInt(attribute(*this, u"min_color_temp_kelvin"));
}
std::optional<int> LightEntity::maxColorTempKelvin() const
{
    return readInt(attribute(*this, u"max_color_temp_kelvin"));
}

std::optional<QList<double>> LightEntity::hsColor() const
{
    // A list with a non-number in it has no meaningful hue or saturation.
    auto number = [](const QJsonValue &element) {
        return element.isDouble() ? std::optional<double>(element.toDouble()) : std::nullopt;
    };
    return readList<double>(attribute(*this, u"hs_color"), number, Misfit::noList);
}

// ---- ClimateEntity ----

std::optional<double> ClimateEntity::temperature() const
{
    return readReal(attribute(*this, u"temperature"));
}
std::optional<double> ClimateEntity::currentTemperature() const
{
    return readReal(attribute(*this, u"current_temperature"));
}
std::optional<double> ClimateEntity::minTemp() const
{
    return readReal(attribute(*this, u"min_temp"));
}
std::optional<double> ClimateEntity::maxTemp() const
{
    return readReal(attribute(*this, u"max_temp"));
}
std::optional<QString> ClimateEntity::hvacAction() const
{
    return readText(attribute(*this, u"hvac_action"));
}
std::optional<QString> ClimateEntity::fanMode() const
{
    return readText(attribute(*this, u"fan_mode"));
}
std::optional<QStringList> ClimateEntity::hvacModes() const
{
    return readTexts(attribute(*this, u"hvac_modes"));
}
std::optional<QStringList> ClimateEntity::fanModes() const
{
    return readTexts(attribute(*this, u"fan_modes"));
}

QString ClimateEntity::temperatureUnit() const
{
    return unitOfMeasurement().value_or(QStringLiteral("°C"));
}

// ---- MediaPlayerEntity ----

std::optional<double> MediaPlayerEntity::volumeLevel() const
{
    return readReal(attribute(*this, u"volume_level"));
}
std::optional<QString> MediaPlayerEntity::mediaTitle() const
{
    return readText(attribute(*this, u"media_title"));
}
std::optional<QString> MediaPlayerEntity::mediaArtist() const
{
    return readText(attribute(*this, u"media_artist"));
}

// ---- WeatherEntity ----

std::optional<double> WeatherEntity::temperature() const
{
    return readReal(attribute(*this, u"temperature"));
}
std::optional<double> WeatherEntity::humidity() const
{
    return readReal(attribute(*this, u"humidity"));
}
std::optional<double> WeatherEntity::pressure() const
{
    return readReal(attribute(*this, u"pressure"));
}
std::optional<double> WeatherEntity::windSpeed() const
{
    return readReal(attribute(*this, u"wind_speed"));
}

std::optional<QString> WeatherEntity::temperatureUnit() const
{
    return readText(attribute(*this, u"temperature_unit"));
}
std::optional<QString> WeatherEntity::pressureUnit() const
{
    return readText(attribute(*this, u"pressure_unit"));
}
std::optional<QString> WeatherEntity::windSpeedUnit() const
{
    return readText(attribute(*this, u"wind_speed_unit"));
}

std::optional<QList<WeatherForecast>> WeatherEntity::forecast() const
{
    return forecastFrom(attribute(*this, u"forecast"));
}

std::optional<QList<WeatherForecast>> WeatherEntity::forecastFrom(const QJsonValue &list)
{
    auto entry = [](const QJsonValue &element) {
        return element.isObject() ? std::optional<WeatherForecast>(WeatherForecast::fromJson(element.toObject()))
                                  : std::nullopt;
    };
    return readList<WeatherForecast>(list, entry, Misfit::skip);
}

} // namespace quillane
