/*
 * Sorting and filtering rules for the dashboard grid. Sort keys are worked out per entity from its
 * name, domain, state and last-updated time, then compared in the chosen order; an entity is kept
 * only when it matches the chosen area, domain and tab. The distinct areas and domains offered as
 * filter choices come from here too.
 */
#include "rules/dashboard_filter.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace quillane::dashboard {

SortOrder sortOrderFor(const QString &sortBy)
{
    if (sortBy == QLatin1String("name"))
        return SortOrder::name;
    if (sortBy == QLatin1String("type"))
        return SortOrder::type;
    if (sortBy == QLatin1String("state"))
        return SortOrder::state;
    if (sortBy == QLatin1String("last_updated"))
        return SortOrder::lastUpdated;
    return SortOrder::none;
}

QString domainOf(const QString &entityId)
{
    const qsizetype dot = entityId.indexOf(u'.');
    // "light.kitchen" gives "light"; "sun", which has no dot, gives "sun".
    return dot < 0 ? entityId : entityId.left(dot);
}

qint64 parseTimestampMs(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QString trimmed = text.trimmed();
    // Qt reads at most three fraction digits: cut microseconds to milliseconds.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    // Only a fraction of four or more digits is shortened, so ".123456" becomes ".123" while ".12"
    // stays as it is.
    trimmed.replace(fraction, QStringLiteral("\\1"));
    const QDateTime when = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    // Unreadable text gives 0, so such an entity sorts as the oldest under lastUpdated.
    return when.isValid() ? when.toMSecsSinceEpoch() : 0;
}

SortKeys SortKeys::of(const HassEntity &entity)
{
    return { entity.friendlyName().toLower(), domainOf(entity.entityId()), entity.state(),
        parseTimestampMs(entity.lastUpdated()) };
}

bool comesBefore(SortOrder order, const SortKeys &a, const SortKeys &b)
{
    switch (order) {
    case SortOrder::name:
        return a.name < b.name;
    case SortOrder::type:
        if (a.domain != b.domain)
            return a.domain < b.domain;
        return a.name < b.name;
    case SortOrder::state:
        // States sort descending, so "on" comes before "off"; equal states fall back to ascending
        // name.
        if (a.state != b.state)
            return a.state > b.state;
        return a.name < b.name;
    case SortOrder::lastUpdated:
        // Newest first; equal times compare false both ways.
        return a.updatedMs > b.updatedMs;
    case SortOrder::none:
        break;
    }
    // none answers false for every pair, so a stable sort leaves the order as it is.
    return false;
}

bool passes(const HassEntity &entity, const Choices &choices, const FilterInputs &inputs)
{
    const QString &id = entity.entityId();
    // With an area chosen, a missing area map or an entity without an entry there excludes the
    // entity.
    if (choices.area) {
        if (!inputs.areaMap)
            return false;
        const auto area = inputs.areaMap->constFind(id);
        if (area == inputs.areaMap->cend() || *area != *choices.area)
            return false;
    }
    if (choices.type && domainOf(id) != *choices.type)
        return false;
    // The favourites tab needs the favourites set; without it nothing passes. Any tab other than
    // favourites and devices-on, "all" included, keeps what the area and type filters let through.
    if (choices.tab == favoritesTab)
        return inputs.favorites && inputs.favorites->contains(id);
    if (choices.tab == devicesOnTab) {
        const QString &state = entity.state();
        // Only these three states count as on; "off", "closed" and "paused" do not.
        return state == QLatin1String("on") || state == QLatin1String("open") || state == QLatin1String("playing");
    }
    return true;
}

QStringList areas(const QHash<QString, QString> &areaMap)
{
    QSet<QString> distinct;
    for (const QString &area : areaMap)
        distinct.insert(area);
    // The set has no order, so the list is sorted to give the filter menu a fixed order.
    QStringList sorted(distinct.cbegin(), distinct.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QStringList types(const QList<EntityPtr> &entities)
{
    QSet<QString> distinct;
    for (const EntityPtr &entity : entities) {
        if (entity)
            distinct.insert(domainOf(entity->entityId()));
    }
    QStringList sorted(distinct.cbegin(), distinct.cend());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QString emptyText(const QString &tab)
{
    return tab == favoritesTab ? QStringLiteral("No favorites selected, star some items in one or all tabs first")
                               : QStringLiteral("No entities found");
}

} // namespace quillane::dashboard
