#pragma once

#include "models/app_settings.h"
#include "models/hass_entity.h"
#include "utils/weather_utils.h"

#include <QColor>
#include <QList>
#include <QNetworkRequest>
#include <QString>

#include <optional>

namespace quillane::card {

// The quick controls a card shows in place of its state line.
enum class QuickControl {
    none, // a state text
    toggle, // light, switch, fan: one switch
    alarmButtons, // alarm_control_panel: arm home, arm away, disarm
};

// One of the alarm panel's three quick buttons.
struct AlarmButton {
    QString tooltip;
    QString icon;
    QColor color;
    QString activeState; // the button is disabled while the panel is in this state
    QString service; // of the domain "alarm_control_panel"
};

// The icon of a weather condition (the state in lower case): sunny wb_sunny,
// cloudy cloud, partlycloudy wb_cloudy, rainy umbrella, snowy ac_unit,
// lightning and lightning-rainy flash_on, any other cloud_queue.
QString weatherIconName(const QString &state);
// The Material Design icon of the entity, by domain (and state for lock and weather).
QString iconName(const HassEntity &entity);
// The state colour of the icon and its disc.
QColor stateColor(const HassEntity &entity);
// Opacity of the icon disc behind the glyph.
qreal iconDiscOpacity(bool hasPicture, bool darkTheme);

QuickControl quickControl(const QString &domain);
// The line under the name for cards without quick controls. Temperatures
// carry the unit of temperatureUnitOf.
QString stateText(const HassEntity &entity, QStringView homeTemperatureUnit);

// A sensor's value: for an id with "temperature", formatTemp of the state read
// as a number in the sensor's unit (temperatureUnitOf); otherwise the state, a
// blank and the unit of measurement, trimmed.
QString sensorValueText(const HassEntity &entity, QStringView homeTemperatureUnit = fallbackTemperatureUnit);

// The unit of an entity's temperatures: a weather entity's "temperature_unit",
// any other's "unit_of_measurement"; where the entity names none (climate
// entities never do), `homeTemperatureUnit`, the home's unit system, which is
// "°F" until the server has told it.
QString temperatureUnitOf(const HassEntity &entity, QStringView homeTemperatureUnit = fallbackTemperatureUnit);

// The toggle stands on exactly when the state is "on"; it then sends "turn_off".
bool isToggleOn(const HassEntity &entity);
QString toggleService(const HassEntity &entity);
QString toggleTooltip(const HassEntity &entity);

// The three alarm buttons, in the order they are shown.
const QList<AlarmButton> &alarmButtons();
bool isAlarmButtonEnabled(const AlarmButton &button, const HassEntity &entity);

// The icon pulses while the state is exactly "on" or "playing".
bool shouldPulse(const HassEntity &entity);

// The card's scale: its width divided by 200, within 1.0 and 1.6.
qreal scaleForWidth(qreal width);

// The address of the entity's picture: the server address with one trailing
// "/" removed, followed by the "entity_picture" text; a picture text that is
// itself an http or https address is taken as it is. None without a picture
// text or without a Home Assistant connection.
std::optional<QString> pictureAddress(const HassEntity &entity, const AppSettings *settings);
// The request for that picture. The access token goes with it only when the
// address is on the Home Assistant server itself (same scheme, host and port);
// a picture on any other host is fetched without it. A camera's request asks
// not to be saved in a cache. Addresses that are not http or https give none.
std::optional<QNetworkRequest> pictureRequest(const HassEntity &entity, const AppSettings *settings);

} // namespace quillane::card
