#pragma once

#include "models/hass_entity.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillane::dashboard {

// The tabs of the dashboard, by their values.
inline constexpr QLatin1StringView favoritesTab { "favorites" };
inline constexpr QLatin1StringView devicesOnTab { "devices-on" };
inline constexpr QLatin1StringView allTab { "all" };

// The user's choices of the dashboard screen.
struct Choices {
    std::optional<QString> area; // none: all areas
    std::optional<QString> type; // a domain; none: all types
    QString tab = QString(favoritesTab);
    QString sortBy = QStringLiteral("name");

    bool operator==(const Choices &) const = default;
};

// The sort orders the grid knows; any other key keeps the state's order.
// "type" sorts by domain, then by name.
enum class SortOrder { none, name, type, state, lastUpdated };
SortOrder sortOrderFor(const QString &sortBy);

// The text of an entity id before its first "."; an id without one is its own domain.
QString domainOf(const QString &entityId);

// The keys an entity is sorted by, worked out once per entity version.
struct SortKeys {
    QString name; // friendly name in lower case
    QString domain;
    QString state;
    qint64 updatedMs = 0; // last_updated; 0 (1 January 1970 UTC) when empty or unreadable

    static SortKeys of(const HassEntity &entity);
};

// "last_updated" read as an ISO 8601 date and time, in milliseconds since the
// epoch; an empty or unreadable text gives 0. Fractions finer than
// milliseconds (Home Assistant writes microseconds) are cut.
qint64 parseTimestampMs(const QString &text);

// Whether `a` comes before `b` in this order. Equal keys compare false both
// ways, so a stable sort keeps them in the state's order.
bool comesBefore(SortOrder order, const SortKeys &a, const SortKeys &b);

// What the filters keep: the area, then the type, then the tab.
struct FilterInputs {
    const QHash<QString, QString> *areaMap = nullptr; // entity id to area name
    const QSet<QString> *favorites = nullptr; // favourite entity ids
};
bool passes(const HassEntity &entity, const Choices &choices, const FilterInputs &inputs);

// The distinct area names, ascending by code units.
QStringList areas(const QHash<QString, QString> &areaMap);
// The distinct domains of the entities, ascending by code units.
QStringList types(const QList<EntityPtr> &entities);

// The hint shown when the filtered list is empty.
QString emptyText(const QString &tab);

} // namespace quillane::dashboard
