#pragma once

#include "utils/ordered_json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <type_traits>

namespace quillane {

// The context of a state object. Carried as the server sent it; nothing reads it.
struct EntityContext {
    QString id; // "id", empty when absent or null
    std::optional<QString> parentId; // "parent_id"
    std::optional<QString> userId; // "user_id"

    // Throws AppError when a field is present, not null and not text.
    static EntityContext fromJson(const QJsonObject &json);
    // Keys "id", "parent_id", "user_id" in this order; a missing value is JSON null.
    json::OrderedObject toJson() const;

    friend bool operator==(const EntityContext &, const EntityContext &) = default;
};

// One entry of a weather entity's forecast.
struct WeatherForecast {
    std::optional<QString> datetime; // "datetime", text as sent
    std::optional<double> temperature; // "temperature", read as a real
    std::optional<double> templow; // "templow", read as a real
    std::optional<QString> condition; // "condition", text as sent

    // Never fails: a value of another type reads as none.
    static WeatherForecast fromJson(const QJsonObject &json);

    friend bool operator==(const WeatherForecast &, const WeatherForecast &) = default;
};

// The typed form an entity was decoded into, so callers can branch without dynamic_cast.
enum class EntityKind { plain, light, climate, mediaPlayer, cover, fan, camera, weather, vacuum };

class HassEntity;
using EntityPtr = std::shared_ptr<const HassEntity>;

// One Home Assistant state object. Immutable: a change is a new entity that
// replaces the old one. An entity decoded from JSON text keeps its attributes
// as that text and decodes them on first use (one event loop, no threads);
// the getters of the typed forms read the attributes on every call.
class HassEntity {
public:
    static constexpr EntityKind staticKind = EntityKind::plain;

    virtual ~HassEntity();
    HassEntity(const HassEntity &) = delete;
    HassEntity &operator=(const HassEntity &) = delete;

    // Decodes one state object into the typed form of its domain (the text of
    // "entity_id" before the first "."; compared exactly, case-sensitive):
    // light, climate, media_player, cover, fan, camera, weather, vacuum; any
    // other domain gives a plain HassEntity. Throws AppError ("Exception:
    // Invalid state object: ...", naming the key) when "entity_id" or "state"
    // is absent or not text, when "attributes" or "context" is present, not
    // null and not a map, or when "last_changed", "last_updated" or a context
    // field is present, not null and not text.
    static EntityPtr fromJson(const QJsonObject &json);

    const QString &entityId() const { return _entityId; }
    const QString &state() const { return _state; }
    const QJsonObject &attributes() const
    {
        if (!_attributesJson.isEmpty())
            decodeAttributes();
        return _attributes;
    }
    const QString &lastChanged() const { return _lastChanged; } // as the server sent it, never parsed
    const QString &lastUpdated() const { return _lastUpdated; }
    const EntityContext &context() const { return _context; }

    // Keys "entity_id", "state", "attributes", "last_changed", "last_updated",
    // "context" in this order.
    json::OrderedObject toJson() const;

    // A new entity with the given attributes and/or state (a value not given
    // keeps this entity's own): this entity's toJson with the new values,
    // decoded again by fromJson, so the typed form, timestamps and context stay.
    EntityPtr copyWith(std::optional<QJsonObject> attributes = {}, std::optional<QString> state = {}) const;

    // The text of the entity id before the first "."; an id without "." is its own domain.
    QString domain() const;
    // The attribute "friendly_name" when it is a text; else the entity id.
    QString friendlyName() const;
    // The attribute "unit_of_measurement" when it is a text.
    std::optional<QString> unitOfMeasurement() const;

    virtual EntityKind kind() const { return staticKind; }

    // This entity as typed form T, or nullptr when it is another form.
    // as<HassEntity>() is always this entity.
    template <class T> const T *as() const
    {
        static_assert(std::is_base_of_v<HassEntity, T>);
        if constexpr (std::is_same_v<T, HassEntity>)
            return this;
        else
            return kind() == T::staticKind ? static_cast<const T *>(this) : nullptr;
    }

protected:
    // The six fields every form shares. Only the entity classes can name this
    // type, so only they can call the (public, for make_shared) constructors
    // that take it.
    struct Fields {
        QString entityId;
        QString state;
        QJsonObject attributes;
        // When not empty: the attributes as a JSON object's text (checked to
        // be one), decoded on first use in place of `attributes`.
        QByteArray attributesJson;
        QString lastChanged;
        QString lastUpdated;
        EntityContext context;
    };

public:
    explicit HassEntity(Fields fields);

protected:
    // Decodes the six fields the one shared way (see fromJson for the failures).
    static Fields decodeFields(const QJsonObject &json);
    template <class Form> static std::shared_ptr<const Form> build(Fields fields)
    {
        return std::make_shared<const Form>(std::move(fields));
    }
    // The typed form of the entity id's domain (see fromJson).
    static EntityPtr fromFields(Fields fields);

private:
    friend class EntityTextDecoderAccess; // decodes the fields straight from JSON text

    void decodeAttributes() const;

    QString _entityId;
    QString _state;
    mutable QJsonObject _attributes;
    mutable QByteArray _attributesJson; // emptied once decoded
    QString _lastChanged;
    QString _lastUpdated;
    EntityContext _context;
};

// The entity as typed form T sharing its ownership, or null when it is another form.
template <class T> std::shared_ptr<const T> entityAs(const EntityPtr &entity)
{
    return entity && entity->as<T>() ? std::static_pointer_cast<const T>(entity) : nullptr;
}

// What every typed form adds to HassEntity: its kind and a fromJson that
// builds that form whatever the entity id says (failing like HassEntity::fromJson).
template <class Form, EntityKind Kind> class TypedEntity : public HassEntity {
public:
    static constexpr EntityKind staticKind = Kind;
    static std::shared_ptr<const Form> fromJson(const QJsonObject &json) { return build<Form>(decodeFields(json)); }
    EntityKind kind() const override { return Kind; }

    using HassEntity::HassEntity;
};

// The typed forms. Attribute readings: integers are JSON numbers that are
// whole and within int range; reals use readReal (a number, or a text holding
// a decimal number); texts are JSON strings; lists of texts keep the string
// elements and skip the others. A value of any other type reads as none.

class LightEntity final : public TypedEntity<LightEntity, EntityKind::light> {
public:
    using TypedEntity::TypedEntity;

    std::optional<int> brightness() const; // "brightness", 0 to 255
    std::optional<int> colorTemp() const; // "color_temp", mireds
    // "hs_color": hue and saturation; none unless a list whose every element is a number.
    std::optional<QList<double>> hsColor() const;
    std::optional<int> minMireds() const; // "min_mireds"
    std::optional<int> maxMireds() const; // "max_mireds"
    // The kelvin forms, sent since Home Assistant 2022.11 and the only ones
    // since 2026.3, which dropped the mireds.
    std::optional<int> colorTempKelvin() const; // "color_temp_kelvin"
    std::optional<int> minColorTempKelvin() const; // "min_color_temp_kelvin"
    std::optional<int> maxColorTempKelvin() const; // "max_color_temp_kelvin"
};

class ClimateEntity final : public TypedEntity<ClimateEntity, EntityKind::climate> {
public:
    using TypedEntity::TypedEntity;

    std::optional<double> temperature() const; // "temperature", the target
    std::optional<double> currentTemperature() const; // "current_temperature"
    std::optional<double> minTemp() const; // "min_temp"
    std::optional<double> maxTemp() const; // "max_temp"
    std::optional<QString> hvacAction() const; // "hvac_action"
    std::optional<QString> fanMode() const; // "fan_mode"
    std::optional<QStringList> hvacModes() const; // "hvac_modes"
    std::optional<QStringList> fanModes() const; // "fan_modes"
    QString temperatureUnit() const; // "unit_of_measurement", else "°C"
};

class MediaPlayerEntity final : public TypedEntity<MediaPlayerEntity, EntityKind::mediaPlayer> {
public:
    using TypedEntity::TypedEntity;

    std::optional<double> volumeLevel() const; // "volume_level", 0 to 1
    std::optional<QString> mediaTitle() const; // "media_title"
    std::optional<QString> mediaArtist() const; // "media_artist"
};

class WeatherEntity final : public TypedEntity<WeatherEntity, EntityKind::weather> {
public:
    using TypedEntity::TypedEntity;

    std::optional<double> temperature() const; // "temperature"
    std::optional<double> humidity() const; // "humidity"
    std::optional<double> pressure() const; // "pressure"
    std::optional<double> windSpeed() const; // "wind_speed"
    // The units the server gives its values in (texts as sent).
    std::optional<QString> temperatureUnit() const; // "temperature_unit"
    std::optional<QString> pressureUnit() const; // "pressure_unit"
    std::optional<QString> windSpeedUnit() const; // "wind_speed_unit"
    // "forecast": one entry per map element, in order; other elements are
    // skipped. None when absent or not a list. Servers since 2024.3 send no
    // "forecast" attribute: the forecast comes from weather.get_forecasts.
    std::optional<QList<WeatherForecast>> forecast() const;
    // A forecast list as the attribute or weather.get_forecasts gives it, read the same way.
    static std::optional<QList<WeatherForecast>> forecastFrom(const QJsonValue &list);
};

// The forms without getters of their own.
class CoverEntity final : public TypedEntity<CoverEntity, EntityKind::cover> {
public:
    using TypedEntity::TypedEntity;
};

class FanEntity final : public TypedEntity<FanEntity, EntityKind::fan> {
public:
    using TypedEntity::TypedEntity;
};

class CameraEntity final : public TypedEntity<CameraEntity, EntityKind::camera> {
public:
    using TypedEntity::TypedEntity;
};

class VacuumEntity final : public TypedEntity<VacuumEntity, EntityKind::vacuum> {
public:
    using TypedEntity::TypedEntity;
};

} // namespace quillane
