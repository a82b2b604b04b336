/*
 * Builds what each indicator of the top-sensors bar shows, and the list logic of the editor that
 * picks and orders them. pillFor dispatches on domain. Sensors and binary sensors go to helpers
 * that choose icon and highlight from keywords in the entity id, while weather icons, sensor
 * values and temperature units come from the card rules. The editor runs editorCandidates to
 * filter and sort entities, initialOrder to put configured ids first, moveRow for each reordering,
 * and savedIds to keep the ticked ids in row order.
 */
#include "rules/top_sensors.h"

#include "rules/entity_card_rules.h"
#include "utils/weather_utils.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quillane::topsensors {

// A new colour is returned on every call. BinaryRule stores pointers to these functions.
QColor amber()
{
    return QColor(0xFF, 0xC1, 0x07);
}
QColor blue()
{
    return QColor(0x21, 0x96, 0xF3);
}
QColor red()
{
    return QColor(0xF4, 0x43, 0x36);
}
QColor orange()
{
    return QColor(0xFF, 0x98, 0x00);
}
QColor purple()
{
    return QColor(0x9C, 0x27, 0xB0);
}
QColor grey()
{
    return QColor(0x9E, 0x9E, 0x9E);
}

namespace {

PillLook sensorPill(const HassEntity &entity, QStringView homeTemperatureUnit)
{
    const QString &id = entity.entityId();
    // The default for any sensor: a generic icon, the sensorValueText value and the shortened
    // friendly name, not highlighted. Humidity is checked first, so an id containing both keywords
    // is treated as humidity.
    PillLook pill { QStringLiteral("sensors"), card::sensorValueText(entity, homeTemperatureUnit),
        cleanLabel(entity.friendlyName()) };
    if (id.contains(QLatin1String("humidity"))) {
        pill.icon = QStringLiteral("water_drop");
        // Above 70 is highlighted. A state that does not parse reads as 0 and is never
        // highlighted.
        pill.isHighlighted = parseReal(entity.state()).value_or(0) > 70;
        pill.highlightColor = blue();
    } else if (id.contains(QLatin1String("temperature"))) {
        // Comfortable is 60 to 80 °F, the same 15.6 to 26.7 in a home that reads °C.
        const bool celsius = card::temperatureUnitOf(entity, homeTemperatureUnit).contains(u'C');
        const double low = celsius ? 15.6 : 60;
        const double high = celsius ? 26.7 : 80;
        // A state that does not parse takes the range's midpoint (70, or 21.15 in Celsius), so it
        // is never highlighted.
        const double value = parseReal(entity.state()).value_or((low + high) / 2);
        pill.icon = QStringLiteral("thermostat");
        pill.isHighlighted = value < low || value > high;
        // The colour is set even when the value is not highlighted. For example, 85 °F is
        // highlighted red and 55 °F blue.
        pill.highlightColor = value < low ? blue() : red();
    }
    return pill;
}

// The binary sensors whose id holds a keyword, first match first.
struct BinaryRule {
    const char *keyword;
    const char *label;
    const char *icon;
    const char *highlightState; // null: never highlighted
    // Called only when highlightState is set, so it may be null exactly where highlightState is
    // null.
    QColor (*color)();
};

PillLook binarySensorPill(const HassEntity &entity)
{
    // The first keyword found anywhere in the id wins, so "binary_sensor.door_window" takes the
    // "door" rule. "home" is highlighted while "off", all the others while "on".
    static const BinaryRule rules[] = {
        { "door", "Doors", "door_front", "on", orange },
        { "motion", "Motion", "directions_run", "on", purple },
        { "sleeping", "Sleeping", "bedtime", nullptr, nullptr },
        { "home", "Home", "home", "off", grey },
        { "smoke", "Smoke", "smoke_free", "on", red },
        { "window", "Windows", "window", "on", orange },
        { "carbon", "CO", "warning", "on", red },
    };
    // YES only for exactly "on". Every other state, including "unavailable", shows NO.
    const QString value = entity.state() == QLatin1String("on") ? QStringLiteral("YES") : QStringLiteral("NO");
    for (const BinaryRule &rule : rules) {
        if (!entity.entityId().contains(QLatin1String(rule.keyword)))
            continue;
        PillLook pill { QString::fromLatin1(rule.icon), value, QString::fromLatin1(rule.label) };
        // The "sleeping" rule has no highlightState, so its pill stays unhighlighted and has no
        // colour.
        if (rule.highlightState) {
            pill.isHighlighted = entity.state() == QLatin1String(rule.highlightState);
            pill.highlightColor = rule.color();
        }
        return pill;
    }
    // An id with no keyword gets a generic icon and the shortened friendly name, never
    // highlighted.
    return { QStringLiteral("sensor_door"), value, cleanLabel(entity.friendlyName()) };
}

} // namespace

PillLook pillFor(const HassEntity &entity, QStringView homeTemperatureUnit)
{
    const QString domain = entity.domain();
    if (domain == QLatin1String("weather")) {
        return { card::weatherIconName(entity.state()),
            formatTemp(entity.attributes().value(QLatin1String("temperature")),
                card::temperatureUnitOf(entity, homeTemperatureUnit)),
            QStringLiteral("Weather") };
    }
    if (domain == QLatin1String("light")) {
        // Reports this one entity's state under the fixed "All Lights" label, highlighted amber
        // while exactly "on".
        const bool on = entity.state() == QLatin1String("on");
        return { QStringLiteral("lightbulb"), on ? QStringLiteral("ON") : QStringLiteral("OFF"),
            QStringLiteral("All Lights"), on, amber() };
    }
    if (domain == QLatin1String("alarm_control_panel"))
        return { QStringLiteral("shield"), entity.state().toUpper(), QStringLiteral("Alarm") };
    if (domain == QLatin1String("sensor"))
        return sensorPill(entity, homeTemperatureUnit);
    if (domain == QLatin1String("binary_sensor"))
        return binarySensorPill(entity);
    return { QStringLiteral("device_unknown"), entity.state().toUpper(), cleanLabel(entity.friendlyName()) };
}

QString cleanLabel(const QString &name)
{
    QString label = name;
    // Replacements are case-sensitive and run in this order, so "Average Temperature" becomes "Avg
    // Temp" before the bare "Average" rule can fire. For example, "Kitchen Sensor" gives
    // "Kitchen".
    label.replace(QLatin1String("Sensor"), QString());
    label.replace(QLatin1String("Group"), QString());
    label.replace(QLatin1String("Average Humidity"), QLatin1String("Avg Hum"));
    label.replace(QLatin1String("Average Temperature"), QLatin1String("Avg Temp"));
    label.replace(QLatin1String("Average"), QLatin1String("Avg"));
    label.replace(QLatin1String("Quillane"), QLatin1String("Alarm"));
    return label.trimmed();
}

QStringList configuredIds(const AppSettings *settings)
{
    return settings ? settings->dashboardConfig().topSensorEntityIds()
                    : DashboardConfig::getDefaultTopSensorEntityIds();
}

bool isEligible(const HassEntity &entity)
{
    // Built on the first call, it holds the five domains the bar can draw.
    static const QSet<QString> domains { QStringLiteral("weather"), QStringLiteral("sensor"),
        QStringLiteral("binary_sensor"), QStringLiteral("light"), QStringLiteral("alarm_control_panel") };
    return domains.contains(entity.domain());
}

QList<EntityPtr> editorCandidates(const QList<EntityPtr> &entities)
{
    struct Keyed {
        QString key;
        EntityPtr entity;
    };
    QList<Keyed> keyed;
    for (const EntityPtr &entity : entities) {
        // Null entries are skipped, so every returned pointer is non-null.
        if (entity && isEligible(*entity))
            keyed.append({ entity->friendlyName().toLower(), entity });
    }
    // stable_sort keeps the input order among equal keys. QString's < compares UTF-16 code units,
    // so "émile" sorts after "zeta".
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    QList<EntityPtr> candidates;
    candidates.reserve(keyed.size());
    for (Keyed &entry : keyed)
        candidates.append(std::move(entry.entity));
    return candidates;
}

QStringList initialOrder(const QStringList &configured, const QList<EntityPtr> &candidates)
{
    QSet<QString> candidateIds;
    // Dereferences every candidate, so the list must hold no null pointers, as editorCandidates
    // guarantees.
    for (const EntityPtr &candidate : candidates)
        candidateIds.insert(candidate->entityId());
    QStringList order;
    QSet<QString> placed;
    // Configured ids with no candidate are dropped, and repeats are placed once. For example,
    // configured [b, x, b] with candidates [a, b, c] gives [b, a, c].
    for (const QString &id : configured) {
        if (candidateIds.contains(id) && !placed.contains(id)) {
            order.append(id);
            placed.insert(id);
        }
    }
    for (const EntityPtr &candidate : candidates) {
        if (!placed.contains(candidate->entityId())) {
            order.append(candidate->entityId());
            placed.insert(candidate->entityId());
        }
    }
    return order;
}

void moveRow(QStringList &order, int from, int to)
{
    // `to` may equal the size, which appends. Out-of-range arguments leave the order unchanged.
    if (from < 0 || from >= order.size() || to < 0 || to > order.size())
        return;
    const QString id = order.takeAt(from);
    // Taking the row out first shifts later rows down, so a forward move inserts at to - 1. With
    // [a, b, c], moving 0 to 2 gives [b, a, c], and moving 2 to 0 gives [c, a, b].
    order.insert(from < to ? to - 1 : to, id);
}

QStringList savedIds(const QStringList &order, const QSet<QString> &ticked)
{
    QStringList ids;
    for (const QString &id : order) {
        // Ticked ids that are not in the order are not saved.
        if (ticked.contains(id))
            ids.append(id);
    }
    return ids;
}

} // namespace quillane::topsensors
