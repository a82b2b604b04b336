/*
 * Checks the dashboard's filtering and sorting by loading a fixed set of entities, an area map and
 * favourites into a UiState. It then reads back the row order an EntityGridModel gives after
 * flush(). Data-driven rows combine a tab, an optional area, an optional type and a sort key over
 * the same seven entities. Other cases check that ties keep the state's order, how timestamps are
 * parsed, the area and type lists, and the hint text for an empty tab.
 */
#include "rules/dashboard_filter.h"
#include "support/warnings.h"
#include "ui/grid/entity_grid_model.h"
#include "ui_state.h"

#include <QJsonObject>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;
using namespace quillane::dashboard;

namespace {

// Builds one entity through HassEntity::fromJson. friendly_name is set only when a name is given,
// so unnamed entities get an empty attributes object. An omitted timestamp is an empty string,
// which the timestamps test expects to read as 0.
EntityPtr entity(const QString &id, const QString &state, const QString &name = {}, const QString &updated = {})
{
    QJsonObject attributes;
    if (!name.isEmpty())
        attributes.insert(QStringLiteral("friendly_name"), name);
    return HassEntity::fromJson(QJsonObject {
        { QStringLiteral("entity_id"), id },
        { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), attributes },
        { QStringLiteral("last_updated"), updated },
    });
}

// A small home: the list order is the order the state holds them in.
QList<EntityPtr> home()
{
    // Covers every sort and filter case. The names mix upper and lower case. cover.garage has an
    // unreadable time, sensor.a and nodot have none, and "nodot" has no domain separator.
    // light.kitchen and light.hall differ only by the fraction of a second.
    return {
        entity(QStringLiteral("light.kitchen"), QStringLiteral("on"), QStringLiteral("Kitchen"),
            QStringLiteral("2024-05-01T10:00:00.123456+00:00")),
        entity(QStringLiteral("switch.pump"), QStringLiteral("off"), QStringLiteral("pump"),
            QStringLiteral("2024-05-01T12:00:00+00:00")),
        entity(QStringLiteral("cover.garage"), QStringLiteral("open"), QStringLiteral("Garage"),
            QStringLiteral("garbage")),
        entity(QStringLiteral("media_player.tv"), QStringLiteral("playing"), QStringLiteral("alarm"),
            QStringLiteral("2024-05-01T11:00:00.5+02:00")),
        entity(QStringLiteral("sensor.a"), QStringLiteral("unavailable"), QStringLiteral("Bedroom")),
        entity(QStringLiteral("light.hall"), QStringLiteral("off"), QStringLiteral("cellar"),
            QStringLiteral("2024-05-01T10:00:00.124+00:00")),
        entity(QStringLiteral("nodot"), QStringLiteral("on"), QStringLiteral("Zed")),
    };
}

// light.kitchen and light.hall share "Kitchen". media_player.tv, sensor.a and nodot have no entry,
// so no area filter can match them.
const QHash<QString, QString> areaMap {
    { QStringLiteral("light.kitchen"), QStringLiteral("Kitchen") },
    { QStringLiteral("switch.pump"), QStringLiteral("garden") },
    { QStringLiteral("cover.garage"), QStringLiteral("Garage") },
    { QStringLiteral("light.hall"), QStringLiteral("Kitchen") },
};

// "not.loaded" is starred but absent from home(), so the favourites row expects only three cards.
const QSet<QString> favorites { QStringLiteral("light.kitchen"), QStringLiteral("cover.garage"),
    QStringLiteral("sensor.a"), QStringLiteral("not.loaded") };

// The cards the dashboard's grid shows for these entities, choices, areas and
// favourites (none: no settings).
QStringList shownIds(const QList<EntityPtr> &entities, const Choices &choices,
    const QHash<QString, QString> &areas = {}, const std::optional<QSet<QString>> &favoriteIds = std::nullopt)
{
    // Settings are installed only when favourites are passed, so callers that omit them test the
    // dashboard with no settings at all.
    UiState state;
    if (favoriteIds)
        state->setSettingsForTesting(makeSettings(QStringList(favoriteIds->cbegin(), favoriteIds->cend())));
    state->setEntityAreaMapForTesting(areas);
    state->setEntitiesForTesting(entities);
    // The state is filled before the model is built, and rows are read only after flush(), once
    // the choices have been applied.
    EntityGridModel model(*state);
    model.setChoices(choices);
    model.flush();
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.entityAt(row)->entityId());
    return ids;
}

} // namespace

class TestDashboardFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }
    // Each row runs on home() with areaMap and favorites. An area or type of "-" leaves that
    // choice unset.
    void filterAndSort_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("area"); // "-" for none
        QTest::addColumn<QString>("type"); // "-" for none
        QTest::addColumn<QString>("sortBy");
        QTest::addColumn<QStringList>("expected");
        const QString none = QStringLiteral("-");
        // Names are compared without case: alarm, Bedroom, cellar, Garage, Kitchen, pump, Zed.
        QTest::newRow("all by name, case ignored")
            << u"all"_s << none << none << u"name"_s
            << QStringList { u"media_player.tv"_s, u"sensor.a"_s, u"light.hall"_s, u"cover.garage"_s,
                   u"light.kitchen"_s, u"switch.pump"_s, u"nodot"_s };
        // nodot's domain is its whole id, so it sorts between media_player and sensor. Within
        // light, "cellar" comes before "Kitchen".
        QTest::newRow("all by type: domain, then name")
            << u"all"_s << none << none << u"type"_s
            << QStringList { u"cover.garage"_s, u"light.hall"_s, u"light.kitchen"_s, u"media_player.tv"_s, u"nodot"_s,
                   u"sensor.a"_s, u"switch.pump"_s };
        // The expected list is home()'s own ids in list order.
        QTest::newRow("unknown key keeps the state's order")
            << u"all"_s << none << none << u"color"_s << entityIds(home());
        // unavailable > playing > open > on > off. The two "on" entities tie and fall back to name
        // (Kitchen before Zed), and the two "off" ones do too (cellar before pump).
        QTest::newRow("all by state, descending, ties by name")
            << u"all"_s << none << none << u"state"_s
            << QStringList { u"sensor.a"_s, u"media_player.tv"_s, u"cover.garage"_s, u"light.kitchen"_s, u"nodot"_s,
                   u"light.hall"_s, u"switch.pump"_s };
        // In UTC: pump 12:00, hall 10:00:00.124, kitchen 10:00:00.123 (microseconds cut to
        // milliseconds), tv 09:00:00.5 (11:00 at +02:00). Garage, sensor.a and nodot all read as 0
        // and keep the state's order.
        QTest::newRow("all by last update, newest first, unreadable last")
            << u"all"_s << none << none << u"last_updated"_s
            << QStringList { u"switch.pump"_s, u"light.hall"_s, u"light.kitchen"_s, u"media_player.tv"_s,
                   u"cover.garage"_s, u"sensor.a"_s, u"nodot"_s };
        QTest::newRow("favourites") << u"favorites"_s << none << none << u"name"_s
                                    << QStringList { u"sensor.a"_s, u"cover.garage"_s, u"light.kitchen"_s };
        // Only the states on, open and playing count. "off" and "unavailable" drop out.
        QTest::newRow("devices on: on, open, playing")
            << u"devices-on"_s << none << none << u"type"_s
            << QStringList { u"cover.garage"_s, u"light.kitchen"_s, u"media_player.tv"_s, u"nodot"_s };
        QTest::newRow("area keeps exact name")
            << u"all"_s << u"Kitchen"_s << none << u"name"_s << QStringList { u"light.hall"_s, u"light.kitchen"_s };
        QTest::newRow("area is case-sensitive") << u"all"_s << u"kitchen"_s << none << u"name"_s << QStringList {};
        // pump is the only entity mapped to "garden".
        QTest::newRow("area drops entities without an entry")
            << u"all"_s << u"garden"_s << none << u"name"_s << QStringList { u"switch.pump"_s };
        QTest::newRow("type") << u"all"_s << none << u"light"_s << u"name"_s
                              << QStringList { u"light.hall"_s, u"light.kitchen"_s };
        QTest::newRow("type of an id without a dot")
            << u"all"_s << none << u"nodot"_s << u"name"_s << QStringList { u"nodot"_s };
        // light.hall matches the area and the type but is off, so the devices-on tab removes it.
        QTest::newRow("area, type and tab together")
            << u"devices-on"_s << u"Kitchen"_s << u"light"_s << u"name"_s << QStringList { u"light.kitchen"_s };
        QTest::newRow("favourites removed by the type filter")
            << u"favorites"_s << none << u"switch"_s << u"name"_s << QStringList {};
        QTest::newRow("chosen type no longer present")
            << u"all"_s << none << u"climate"_s << u"name"_s << QStringList {};
    }
    // The "-" sentinel is turned into an unset choice, so Choices keeps its default for that
    // field.
    void filterAndSort()
    {
        QFETCH(QString, tab);
        QFETCH(QString, area);
        QFETCH(QString, type);
        QFETCH(QString, sortBy);
        QFETCH(QStringList, expected);
        Choices choices;
        choices.tab = tab;
        choices.sortBy = sortBy;
        if (area != QLatin1String("-"))
            choices.area = area;
        if (type != QLatin1String("-"))
            choices.type = type;
        QCOMPARE(shownIds(home(), choices, areaMap, favorites), expected);
    }

    void equalKeysKeepTheStateOrder_data()
    {
        QTest::addColumn<QString>("sortBy");
        QTest::newRow("name") << u"name"_s;
        QTest::newRow("type") << u"type"_s;
        QTest::newRow("state") << u"state"_s;
        QTest::newRow("last_updated") << u"last_updated"_s;
    }
    // (i * 7) % 40 visits each of 0..39 once, because 7 and 40 share no factor. For example i =
    // 0..6 gives 0, 7, 14, 21, 28, 35, 2. The ids are therefore in neither string nor numeric
    // order, and any fallback to comparing ids would break the expected list.
    void equalKeysKeepTheStateOrder()
    {
        // Forty entities with the same name, state and time: any unstable sort
        // (std::sort switches to introsort above 16 elements) would shuffle them.
        QFETCH(QString, sortBy);
        QList<EntityPtr> same;
        QStringList order;
        for (int i = 0; i < 40; ++i) {
            const QString id = QStringLiteral("light.l%1").arg((i * 7) % 40);
            same.append(
                entity(id, QStringLiteral("on"), QStringLiteral("Same"), QStringLiteral("2024-01-01T00:00:00Z")));
            order.append(id);
        }
        Choices choices;
        choices.tab = QString(allTab);
        choices.sortBy = sortBy;
        QCOMPARE(shownIds(same, choices), order);
    }

    // With default Choices and no settings installed, the grid is expected to show no cards.
    void noFavoritesWithoutSettings()
    {
        Choices choices;
        QVERIFY(shownIds(home(), choices).isEmpty());
    }

    // Empty and unreadable text both read as 0. "01:00:01+01:00" is 00:00:01 UTC, which gives 1000
    // ms. ".123456" is cut to 123 ms, not rounded, and ".5" means 500 ms.
    void timestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("empty") << u""_s << qint64(0);
        QTest::newRow("garbage") << u"yesterday"_s << qint64(0);
        QTest::newRow("utc") << u"1970-01-01T00:00:01Z"_s << qint64(1000);
        QTest::newRow("offset") << u"1970-01-01T01:00:01+01:00"_s << qint64(1000);
        QTest::newRow("microseconds") << u"1970-01-01T00:00:01.123456+00:00"_s << qint64(1123);
        QTest::newRow("one digit fraction") << u"1970-01-01T00:00:01.5+00:00"_s << qint64(1500);
    }
    void timestamps()
    {
        QFETCH(QString, text);
        QFETCH(qint64, ms);
        QCOMPARE(parseTimestampMs(text), ms);
    }

    // Areas are the distinct values of the map, sorted case-sensitively: the capitalised "Garage"
    // and "Kitchen" come before "attic" and "garden", and the duplicated "Kitchen" appears once.
    // Types are the distinct domains of the entities, sorted the same way.
    void areasAndTypes()
    {
        QHash<QString, QString> map = areaMap;
        map.insert(QStringLiteral("x.y"), QStringLiteral("attic"));
        QCOMPARE(areas(map), (QStringList { u"Garage"_s, u"Kitchen"_s, u"attic"_s, u"garden"_s }));
        QCOMPARE(areas({}), QStringList {});
        QCOMPARE(types(home()),
            (QStringList { u"cover"_s, u"light"_s, u"media_player"_s, u"nodot"_s, u"sensor"_s, u"switch"_s }));
    }

    // Only the favourites tab gets its own hint. Other tabs share the generic text.
    void emptyHints()
    {
        QCOMPARE(emptyText(QStringLiteral("favorites")),
            QStringLiteral("No favorites selected, star some items in one or all tabs first"));
        QCOMPARE(emptyText(QStringLiteral("devices-on")), QStringLiteral("No entities found"));
        QCOMPARE(emptyText(QStringLiteral("all")), QStringLiteral("No entities found"));
    }
};

QTEST_MAIN(TestDashboardFilter)
#include "test_dashboard_filter.moc"
