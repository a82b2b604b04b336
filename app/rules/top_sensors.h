#pragma once

#include "models/app_settings.h"
#include "models/hass_entity.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillane::topsensors {

// What one indicator of the top-sensors bar shows.
struct PillLook {
    QString icon; // Material Design icon name
    QString value; // shown large and bold
    QString label; // the caption under the value
    bool isHighlighted = false; // the value needs attention: the icon pulses
    std::optional<QColor> highlightColor; // none: red

    bool operator==(const PillLook &) const = default;
};

// The named highlight colours of the indicators.
QColor amber();
QColor blue();
QColor red();
QColor orange();
QColor purple();
QColor grey();

// The entity's indicator, by its domain and keywords in its id. Temperatures
// of an entity that names no unit are in `homeTemperatureUnit`, the home's.
PillLook pillFor(const HassEntity &entity, QStringView homeTemperatureUnit);

// A friendly name made short: "Sensor" and "Group" removed, "Average ..."
// abbreviated, "Quillane" read as "Alarm", white space trimmed at both ends.
QString cleanLabel(const QString &name);

// The ids the bar shows: the configured ones, or the default list only when
// no settings are loaded.
QStringList configuredIds(const AppSettings *settings);

// The entities of these ids in list order; ids without an entity are skipped,
// an id listed twice gives two entries. `byId` finds an entity by its id.
template <class Lookup> QList<EntityPtr> topLevelEntities(const QStringList &ids, Lookup &&byId)
{
    QList<EntityPtr> entities;
    for (const QString &id : ids) {
        if (EntityPtr entity = byId(id))
            entities.append(std::move(entity));
    }
    return entities;
}

// Domains whose entities the editor offers: weather, sensor, binary_sensor,
// light and alarm_control_panel.
bool isEligible(const HassEntity &entity);

// The editor's candidates: the eligible entities, by friendly name in lower
// case (code units), equal names in their original order.
QList<EntityPtr> editorCandidates(const QList<EntityPtr> &entities);

// The editor's initial rows: the configured ids that name candidates, in
// configured order, then the other candidates in candidate order. An id
// configured twice gets one row, at its first place (rows are keyed by id).
QStringList initialOrder(const QStringList &configured, const QList<EntityPtr> &candidates);

// A row moved from `from` to the gap before `to` (positions before the move).
void moveRow(QStringList &order, int from, int to);

// What Save stores: the ids of the order that are ticked, in the order's sequence.
QStringList savedIds(const QStringList &order, const QSet<QString> &ticked);

} // namespace quillane::topsensors
