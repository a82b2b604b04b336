/*
 * Works out how an entity card looks and acts from a HassEntity: its icon, state colour, state
 * line, quick control, toggle and alarm-button services, pulse, scale and the network request for
 * its picture. Most functions look up the entity's domain, state or attributes. Their tables are
 * function-local statics built on the first call, and an unlisted domain gets a fixed default.
 * stateText hands sensors to sensorValueText, and weather, climate and sensor texts all take their
 * unit from temperatureUnitOf. pictureRequest builds on pictureAddress, and these two are the only
 * functions that read AppSettings.
 */
#include "rules/entity_card_rules.h"

#include "utils/http_safety.h"
#include "utils/weather_utils.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>

#include <cmath>

namespace quillane::card {

namespace {

// Shared palette for stateColor and the alarm buttons. grey is the colour of inactive lights,
// switches and fans, and of any domain stateColor does not list.
const QColor grey(0x77, 0x7A, 0x83);
const QColor amber(0xFF, 0xDA, 0x78);
const QColor green(0xCE, 0xF5, 0x95);
const QColor blue(0x90, 0xBF, 0xFF);
const QColor orange(0xFF, 0xB5, 0x81);
const QColor violet(0xEF, 0xB1, 0xFF);
const QColor red(0xFF, 0x91, 0x8A);

// An exact, case-sensitive match, so "On", "off" and "unavailable" all count as inactive. Only
// stateColor uses it, for light, switch and fan.
bool isActive(const HassEntity &entity)
{
    return entity.state() == QLatin1String("on") || entity.state() == QLatin1String("home");
}

bool isHttpUrl(const QString &text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && effectivePort(a) == effectivePort(b) && a.userInfo().isEmpty();
}

// An attribute value as text, the way the server wrote it: whole numbers
// without a fraction, texts unchanged.
QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // An integral value below 1e15 prints without a fraction, and the bound keeps the qint64
        // cast in range. For example, 87.0 gives "87", while 87.5 takes the shortest round-trip
        // form "87.5".
        if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    // Arrays and objects print as compact JSON, for example "[1,2]".
    default:
        const QJsonDocument document
            = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
        return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    }
}

} // namespace

QString weatherIconName(const QString &state)
{
    static const QHash<QString, QString> icons {
        { QStringLiteral("sunny"), QStringLiteral("wb_sunny") },
        { QStringLiteral("cloudy"), QStringLiteral("cloud") },
        { QStringLiteral("partlycloudy"), QStringLiteral("wb_cloudy") },
        { QStringLiteral("rainy"), QStringLiteral("umbrella") },
        { QStringLiteral("snowy"), QStringLiteral("ac_unit") },
        { QStringLiteral("lightning"), QStringLiteral("flash_on") },
        { QStringLiteral("lightning-rainy"), QStringLiteral("flash_on") },
    };
    // The state is lowered before the lookup, so "Sunny" finds its icon. Any unlisted condition
    // gets the default.
    return icons.value(state.toLower(), QStringLiteral("cloud_queue"));
}

QString iconName(const HassEntity &entity)
{
    static const QHash<QString, QString> icons {
        { QStringLiteral("light"), QStringLiteral("lightbulb") },
        { QStringLiteral("switch"), QStringLiteral("power_settings_new") },
        { QStringLiteral("climate"), QStringLiteral("thermostat") },
        { QStringLiteral("fan"), QStringLiteral("air") },
        { QStringLiteral("cover"), QStringLiteral("window") },
        { QStringLiteral("alarm_control_panel"), QStringLiteral("security") },
        { QStringLiteral("device_tracker"), QStringLiteral("smartphone") },
        { QStringLiteral("camera"), QStringLiteral("videocam") },
        { QStringLiteral("media_player"), QStringLiteral("speaker") },
        { QStringLiteral("sensor"), QStringLiteral("sensors") },
        { QStringLiteral("binary_sensor"), QStringLiteral("sensors") },
        { QStringLiteral("vacuum"), QStringLiteral("cleaning_services") },
        { QStringLiteral("script"), QStringLiteral("play_circle_outline") },
        { QStringLiteral("automation"), QStringLiteral("auto_awesome") },
        { QStringLiteral("button"), QStringLiteral("radio_button_checked") },
        { QStringLiteral("conversation"), QStringLiteral("chat") },
    };
    const QString domain = entity.domain();
    // Lock and weather depend on the state, so they are handled before the domain-only table. Any
    // lock state other than "locked", including "unavailable", shows the open lock.
    if (domain == QLatin1String("lock"))
        return entity.state() == QLatin1String("locked") ? QStringLiteral("lock") : QStringLiteral("lock_open");
    if (domain == QLatin1String("weather"))
        return weatherIconName(entity.state());
    // A domain missing from the table gets "device_unknown".
    return icons.value(domain, QStringLiteral("device_unknown"));
}

QColor stateColor(const HassEntity &entity)
{
    const QString domain = entity.domain();
    // Light, switch and fan take their colour only while isActive and are grey otherwise.
    if (domain == QLatin1String("light"))
        return isActive(entity) ? amber : grey;
    if (domain == QLatin1String("switch"))
        return isActive(entity) ? green : grey;
    if (domain == QLatin1String("fan"))
        return isActive(entity) ? blue : grey;
    // Lock and alarm panel are green only in exactly "locked" or "disarmed", and red in every
    // other state, including "unavailable".
    if (domain == QLatin1String("lock"))
        return entity.state() == QLatin1String("locked") ? green : red;
    if (domain == QLatin1String("alarm_control_panel"))
        return entity.state() == QLatin1String("disarmed") ? green : red;
    // These domains have a fixed colour whatever their state. Any domain not checked above falls
    // back to grey.
    static const QHash<QString, QColor> fixed {
        { QStringLiteral("climate"), orange },
        { QStringLiteral("automation"), orange },
        { QStringLiteral("cover"), violet },
        { QStringLiteral("media_player"), violet },
        { QStringLiteral("vacuum"), violet },
        { QStringLiteral("conversation"), violet },
        { QStringLiteral("weather"), blue },
        { QStringLiteral("camera"), blue },
        { QStringLiteral("sensor"), blue },
        { QStringLiteral("binary_sensor"), blue },
        { QStringLiteral("script"), blue },
        { QStringLiteral("button"), blue },
    };
    return fixed.value(domain, grey);
}

qreal iconDiscOpacity(bool hasPicture, bool darkTheme)
{
    // A picture behind the disc always takes 0.25, in either theme. Without a picture, the dark
    // theme gets 0.15 and the light theme 0.20.
    if (hasPicture)
        return 0.25;
    return darkTheme ? 0.15 : 0.20;
}

QuickControl quickControl(const QString &domain)
{
    // This takes the bare domain, not the entity. Any domain other than these four yields none,
    // and the card then shows stateText.
    if (domain == QLatin1String("light") || domain == QLatin1String("switch") || domain == QLatin1String("fan"))
        return QuickControl::toggle;
    if (domain == QLatin1String("alarm_control_panel"))
        return QuickControl::alarmButtons;
    return QuickControl::none;
}

QString temperatureUnitOf(const HassEntity &entity, QStringView homeTemperatureUnit)
{
    // Weather entities keep their unit under a different key. unitOr falls back to
    // homeTemperatureUnit when the attribute names no unit.
    const QLatin1String key(entity.domain() == QLatin1String("weather") ? "temperature_unit" : "unit_of_measurement");
    return unitOr(entity.attributes().value(key), homeTemperatureUnit);
}

QString stateText(const HassEntity &entity, QStringView homeTemperatureUnit)
{
    const QString domain = entity.domain();
    const QJsonObject &attributes = entity.attributes();
    // The weather condition is appended in its own case, unlike the upper-cased fallback at the
    // end.
    if (domain == QLatin1String("weather"))
        return formatTemp(
                   attributes.value(QLatin1String("temperature")), temperatureUnitOf(entity, homeTemperatureUnit))
            + u' ' + entity.state();
    if (domain == QLatin1String("sensor"))
        return sensorValueText(entity, homeTemperatureUnit);
    if (domain == QLatin1String("climate")) {
        // contains is true even for a null value. Without the key, the raw state (for example
        // "heat") is shown without upper-casing.
        if (attributes.contains(QLatin1String("current_temperature")))
            return formatTemp(
                attributes.value(QLatin1String("current_temperature")), temperatureUnitOf(entity, homeTemperatureUnit));
        return entity.state();
    }
    // For example, state "docked" with battery_level 87 gives "DOCKED (87%)". valueText keeps 87.0
    // from showing a fraction.
    if (domain == QLatin1String("vacuum") && attributes.contains(QLatin1String("battery_level"))) {
        const QJsonValue level = attributes.value(QLatin1String("battery_level"));
        return entity.state().toUpper() + QStringLiteral(" (") + valueText(level) + QStringLiteral("%)");
    }
    // Every other domain, and a vacuum without a battery level, shows the state in capitals.
    return entity.state().toUpper();
}

QString sensorValueText(const HassEntity &entity, QStringView homeTemperatureUnit)
{
    // The check is on the entity id, so "sensor.outdoor_temperature" is treated as a temperature
    // while a temperature sensor with another id is not.
    if (entity.entityId().contains(QLatin1String("temperature")))
        return formatTemp(parseReal(entity.state()), temperatureUnitOf(entity, homeTemperatureUnit));
    // Without a unit, the trailing blank is trimmed away. State "12" gives "12", or "12 W" with
    // unit "W".
    const QString text = entity.state() + u' ' + entity.unitOfMeasurement().value_or(QString());
    return text.trimmed();
}

bool isToggleOn(const HassEntity &entity)
{
    return entity.state() == QLatin1String("on");
}

QString toggleService(const HassEntity &entity)
{
    // Service and tooltip both follow isToggleOn, so they always agree. Any state other than "on",
    // including "unavailable", offers turn_on.
    return isToggleOn(entity) ? QStringLiteral("turn_off") : QStringLiteral("turn_on");
}

QString toggleTooltip(const HassEntity &entity)
{
    return isToggleOn(entity) ? QStringLiteral("Turn off") : QStringLiteral("Turn on");
}

const QList<AlarmButton> &alarmButtons()
{
    // Built once and returned by reference, so callers may keep the reference for the program's
    // lifetime.
    static const QList<AlarmButton> buttons {
        { QStringLiteral("Arm Home"), QStringLiteral("home_outlined"), amber, QStringLiteral("armed_home"),
            QStringLiteral("alarm_arm_home") },
        { QStringLiteral("Arm Away"), QStringLiteral("shield_outlined"), red, QStringLiteral("armed_away"),
            QStringLiteral("alarm_arm_away") },
        { QStringLiteral("Disarm"), QStringLiteral("lock_open_outlined"), green, QStringLiteral("disarmed"),
            QStringLiteral("alarm_disarm") },
    };
    return buttons;
}

bool isAlarmButtonEnabled(const AlarmButton &button, const HassEntity &entity)
{
    // A button is disabled only while the panel is already in its target state. For example,
    // "armed_away" disables Arm Away and leaves Arm Home and Disarm enabled. A state matching none
    // of the three enables all of them.
    return entity.state() != button.activeState;
}

bool shouldPulse(const HassEntity &entity)
{
    return entity.state() == QLatin1String("on") || entity.state() == QLatin1String("playing");
}

qreal scaleForWidth(qreal width)
{
    // For example, width 260 gives 1.3, width 150 is clamped to 1.0 and width 400 to 1.6.
    return qBound(1.0, width / 200.0, 1.6);
}

std::optional<QString> pictureAddress(const HassEntity &entity, const AppSettings *settings)
{
    const QJsonValue picture = entity.attributes().value(QLatin1String("entity_picture"));
    // A missing or non-string attribute, null settings or no server configuration all give none.
    if (!picture.isString() || !settings || !settings->homeAssistantConfig())
        return std::nullopt;
    const QString path = picture.toString();
    if (isHttpUrl(path))
        return path;
    QString base = settings->homeAssistantConfig()->url;
    if (base.endsWith(u'/'))
        base.chop(1);
    return base + path;
}

std::optional<QNetworkRequest> pictureRequest(const HassEntity &entity, const AppSettings *settings)
{
    const std::optional<QString> address = pictureAddress(entity, settings);
    if (!address)
        return std::nullopt;
    // StrictMode makes a malformed address invalid instead of silently corrected. The check below
    // also rejects a result with no host and any scheme other than http or https.
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    QNetworkRequest request(url);
    // A camera's snapshot (its address carries an access token) is never kept on disk.
    if (entity.domain() == QLatin1String("camera"))
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Dereferencing is fine here because pictureAddress returns an address only when settings and
    // its server configuration exist.
    const HomeAssistantConfig &server = *settings->homeAssistantConfig();
    const QUrl serverUrl(server.url);
    // The token is attached only for the server's own origin, and only when
    // http::isSafeHeaderValue accepts it. Otherwise the request goes out without Authorization.
    if (sameOrigin(url, serverUrl) && http::isSafeHeaderValue(server.token)) {
        request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + server.token.toUtf8());
        // The token never follows a redirect to another server.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    } else {
        // Without the token, redirects are still followed, except a step from https down to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return request;
}

} // namespace quillane::card
