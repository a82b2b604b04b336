/*
 * Tests EntityGridModel over a UiState seeded through its testing setters. Each test builds the
 * model, sets dashboard choices (tab, sort key, area), calls flush() so the rows exist at once,
 * and then checks row order or the model signals. State and settings updates reach the model
 * later, so those checks wait with QTRY_*. The same updates are applied at once when the test
 * calls flush() again. The last tests drive the shared PulseClock through setNowForTesting and
 * check the opacity curve that PulseClock::opacityAfter returns for a given number of
 * milliseconds.
 */
#include "support/warnings.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/kit/pulse_clock.h"
#include "ui/ui_state.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// Reads the entity id of each row through entityAt, so a whole row order can be compared in one
// QCOMPARE.
QStringList rowIds(const EntityGridModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.entityAt(row)->entityId());
    return ids;
}

// Leaves every other field of Choices at its default, so area filtering is off unless a test sets
// it.
dashboard::Choices choices(const QString &tab, const QString &sortBy = u"name"_s)
{
    dashboard::Choices c;
    c.tab = tab;
    c.sortBy = sortBy;
    return c;
}

// The order in this list is the state's order, which the unsorted cases expect back. By name it
// becomes Attic, Garage, Kitchen, Pump, which is the sensor, cover, light, switch order in the
// first data row.
QList<EntityPtr> smallHome()
{
    return {
        makeEntity(u"light.kitchen"_s, u"on"_s, u"Kitchen"_s),
        makeEntity(u"switch.pump"_s, u"off"_s, u"Pump"_s),
        makeEntity(u"cover.garage"_s, u"open"_s, u"Garage"_s),
        makeEntity(u"sensor.temp"_s, u"21"_s, u"Attic"_s),
    };
}

} // namespace

class TestEntityGridModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test. It hands failOnUnexpectedWarnings the lines from
    // appStateConnectionLines(), so a warning outside those fails the test.
    void init() { failOnUnexpectedWarnings(appStateConnectionLines()); }
    // switch.pump is the only favourite in every row, so the favourites tab shows just it. The
    // devices-on row keeps cover.garage ("open") and light.kitchen ("on") and drops "off" and
    // "21". "type" orders by the domain before the dot.
    void rowsFollowTheChoices_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("sortBy");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("all by name") << u"all"_s << u"name"_s
                                     << QStringList { u"sensor.temp"_s, u"cover.garage"_s, u"light.kitchen"_s,
                                            u"switch.pump"_s };
        QTest::newRow("all by type") << u"all"_s << u"type"_s
                                     << QStringList { u"cover.garage"_s, u"light.kitchen"_s, u"sensor.temp"_s,
                                            u"switch.pump"_s };
        QTest::newRow("all in the state's order")
            << u"all"_s << u"unsorted"_s
            << QStringList { u"light.kitchen"_s, u"switch.pump"_s, u"cover.garage"_s, u"sensor.temp"_s };
        QTest::newRow("on") << u"devices-on"_s << u"name"_s << QStringList { u"cover.garage"_s, u"light.kitchen"_s };
        QTest::newRow("favourites") << u"favorites"_s << u"name"_s << QStringList { u"switch.pump"_s };
    }
    // The tester checks the model's invariants during every change it makes and reports any breach
    // as a QtTest failure.
    void rowsFollowTheChoices()
    {
        QFETCH(QString, tab);
        QFETCH(QString, sortBy);
        QFETCH(QStringList, rows);
        UiState state;
        state->setSettingsForTesting(makeSettings({ u"switch.pump"_s }));
        state->setEntitiesForTesting(smallHome());
        EntityGridModel model(*state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setChoices(choices(tab, sortBy));
        model.flush();
        QCOMPARE(rowIds(model), rows);
    }

    // Only the pump's own row may change. One dataChanged whose top-left and bottom-right are both
    // that row, with no reset and no layout change, proves the update repaints in place.
    void aStateChangeRepaintsItsOneRow()
    {
        UiState state;
        state->setEntitiesForTesting(smallHome());
        EntityGridModel model(*state);
        model.setChoices(choices(u"all"_s));
        model.flush();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        state->applyStateUpdate(makeEntity(u"switch.pump"_s, u"on"_s, u"Pump"_s));
        // The update is not sent to the model when it is applied, so the count is polled until the
        // next frame delivers it.
        QTRY_COMPARE(changed.count(), 1);
        const int row = model.rowOf(u"switch.pump"_s);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), row);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), row);
        QCOMPARE(model.entityAt(row)->state(), u"on"_s);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(layout.count(), 0);
    }

    // 300 lights that are all off leave the devices-on tab empty. The zero-padded ids (light.l000
    // to light.l299) keep the names the same width.
    void aBurstIsSentOncePerFrame()
    {
        UiState state;
        QList<EntityPtr> lights;
        for (int i = 0; i < 300; ++i)
            lights.append(makeEntity(u"light.l%1"_s.arg(i, 3, 10, QChar(u'0')), u"off"_s));
        state->setEntitiesForTesting(lights);
        EntityGridModel model(*state);
        model.setChoices(choices(u"devices-on"_s));
        model.flush();
        QCOMPARE(model.rowCount(), 0);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        for (int i = 0; i < 200; ++i)
            state->applyStateUpdate(makeEntity(u"light.l%1"_s.arg(i, 3, 10, QChar(u'0')), u"on"_s));
        // All 200 updates have been applied to the state here, yet the model has not changed.
        QCOMPARE(reset.count(), 0); // nothing before the frame
        // After the frame, the 200 updates arrive together as one reset that holds all 200 rows.
        QTRY_COMPARE(model.rowCount(), 200);
        QCOMPARE(reset.count(), 1);
    }

    // Turning the kitchen light off must remove its row from devices-on. A media player that was
    // not in the first state, added while "playing", joins the tab and is sorted after Garage by
    // name.
    void leavingTheTabRemovesTheRow()
    {
        UiState state;
        state->setEntitiesForTesting(smallHome());
        EntityGridModel model(*state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setChoices(choices(u"devices-on"_s));
        model.flush();
        state->applyStateUpdate(makeEntity(u"light.kitchen"_s, u"off"_s, u"Kitchen"_s));
        QTRY_COMPARE(rowIds(model), QStringList { u"cover.garage"_s });
        state->applyStateUpdate(makeEntity(u"media_player.tv"_s, u"playing"_s, u"TV"_s));
        QTRY_COMPARE(rowIds(model), (QStringList { u"cover.garage"_s, u"media_player.tv"_s }));
    }

    // By name, Bath and Zoo go between and after the existing names: Attic, Bath, Garage, Kitchen,
    // Pump, Zoo. With "none" the rows keep the state's order and the new entities follow in the
    // order they arrived.
    void newEntitiesAreInsertedInPlace_data()
    {
        QTest::addColumn<QString>("sortBy");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("by name") << u"name"_s
                                 << QStringList { u"sensor.temp"_s, u"switch.bath"_s, u"cover.garage"_s,
                                        u"light.kitchen"_s, u"switch.pump"_s, u"light.zoo"_s };
        QTest::newRow("unsorted") << u"none"_s
                                  << QStringList { u"light.kitchen"_s, u"switch.pump"_s, u"cover.garage"_s,
                                         u"sensor.temp"_s, u"light.zoo"_s, u"switch.bath"_s };
    }

    void newEntitiesAreInsertedInPlace()
    {
        QFETCH(QString, sortBy);
        QFETCH(QStringList, expected);
        UiState state;
        state->setEntitiesForTesting(smallHome());
        EntityGridModel model(*state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setChoices(choices(u"all"_s, sortBy));
        model.flush();
        // A persistent index on the pump must follow it as rows are inserted above or below it.
        const QPersistentModelIndex pump = model.index(model.rowOf(u"switch.pump"_s));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        state->applyStateUpdate(makeEntity(u"light.zoo"_s, u"on"_s, u"Zoo"_s));
        state->applyStateUpdate(makeEntity(u"switch.bath"_s, u"off"_s, u"Bath"_s));
        QTRY_COMPARE(rowIds(model), expected);
        // One rowsInserted for each new entity and no reset show that each row is inserted in
        // place, not rebuilt.
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(pump.row(), int(expected.indexOf(u"switch.pump"_s)));
        // Checks that rowOf agrees with entityAt for every id, so the model's id-to-row lookup
        // stays in step after the insertions.
        for (const QString &id : expected)
            QCOMPARE(model.entityAt(model.rowOf(id))->entityId(), id);
    }

    void aResortKeepsPersistentIndexes()
    {
        UiState state;
        state->setEntitiesForTesting(smallHome());
        EntityGridModel model(*state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setChoices(choices(u"all"_s, u"state"_s));
        model.flush();
        // States descending: open, on, off, 21.
        QCOMPARE(
            rowIds(model), (QStringList { u"cover.garage"_s, u"light.kitchen"_s, u"switch.pump"_s, u"sensor.temp"_s }));
        // Held across the resort, so the check below proves that layoutChanged moved the
        // persistent index along with its row.
        const QPersistentModelIndex pump = model.index(model.rowOf(u"switch.pump"_s));
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        // "unavailable" sorts above "open" in descending order, so this single update moves the
        // pump from row 2 to row 0.
        state->applyStateUpdate(makeEntity(u"switch.pump"_s, u"unavailable"_s, u"Pump"_s));
        QTRY_COMPARE(layout.count(), 1);
        QCOMPARE(
            rowIds(model), (QStringList { u"switch.pump"_s, u"cover.garage"_s, u"light.kitchen"_s, u"sensor.temp"_s }));
        QCOMPARE(pump.row(), 0);
        QCOMPARE(pump.data(EntityGridModel::EntityRole).value<EntityPtr>()->state(), u"unavailable"_s);
    }

    // Thirty entities share one state and one name, so the sort key cannot tell them apart. Their
    // ids run from light.s29 down to light.s0, so the expected order is the state's order and not
    // the id order.
    void equalKeysKeepTheStateOrderAfterChanges()
    {
        UiState state;
        QList<EntityPtr> same;
        for (int i = 0; i < 30; ++i)
            same.append(makeEntity(u"light.s%1"_s.arg(29 - i), u"off"_s, u"Same"_s));
        state->setEntitiesForTesting(same);
        EntityGridModel model(*state);
        model.setChoices(choices(u"all"_s, u"state"_s));
        model.flush();
        QStringList order;
        for (const EntityPtr &e : same)
            order.append(e->entityId());
        QCOMPARE(rowIds(model), order);
        // One leaves the group and comes back: it returns to its place in the state's order.
        state->applyStateUpdate(makeEntity(u"light.s15"_s, u"on"_s, u"Same"_s));
        // "on" sorts above "off" in descending order, so light.s15 alone goes to row 0.
        QTRY_COMPARE(model.rowOf(u"light.s15"_s), 0);
        state->applyStateUpdate(makeEntity(u"light.s15"_s, u"off"_s, u"Same"_s));
        QTRY_COMPARE(rowIds(model), order);
    }

    // Moving the only favourite from the pump to the kitchen light must send exactly two
    // dataChanged signals, one for each row whose star changes, and nothing for the other rows.
    void starsChangeOnlyTheirRows()
    {
        UiState state;
        state->setSettingsForTesting(makeSettings({ u"switch.pump"_s }));
        state->setEntitiesForTesting(smallHome());
        EntityGridModel model(*state);
        model.setChoices(choices(u"all"_s));
        model.flush();
        QVERIFY(model.isFavorite(u"switch.pump"_s));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        state->setSettingsForTesting(makeSettings({ u"light.kitchen"_s }));
        QTRY_COMPARE(changed.count(), 2);
        QSet<int> rows;
        for (const auto &signal : changed)
            rows.insert(signal.at(0).toModelIndex().row());
        QCOMPARE(rows, (QSet<int> { model.rowOf(u"switch.pump"_s), model.rowOf(u"light.kitchen"_s) }));
        QVERIFY(model.index(model.rowOf(u"light.kitchen"_s)).data(EntityGridModel::FavoriteRole).toBool());
        QVERIFY(!model.index(model.rowOf(u"switch.pump"_s)).data(EntityGridModel::FavoriteRole).toBool());
    }

    // No setChoices call here: with the default choices the model shows favourites. An id in the
    // settings with no entity ("missing.x") adds no row, and clearing the settings empties the tab
    // again.
    void favouritesTabFollowsTheSettings()
    {
        UiState state;
        state->setEntitiesForTesting(smallHome());
        EntityGridModel model(*state);
        model.flush();
        QCOMPARE(model.rowCount(), 0); // no settings: no favourites
        state->setSettingsForTesting(makeSettings({ u"cover.garage"_s, u"missing.x"_s }));
        QTRY_COMPARE(rowIds(model), QStringList { u"cover.garage"_s });
        state->setSettingsForTesting(std::nullopt);
        QTRY_COMPARE(model.rowCount(), 0);
    }

    // The cover's display name is also "Garage", yet with no area map the filter keeps nothing.
    // Rows match the area only through the entity-to-area map, which is set below.
    void areaFilterFollowsTheAreaMap()
    {
        UiState state;
        state->setEntitiesForTesting(smallHome());
        EntityGridModel model(*state);
        dashboard::Choices c = choices(u"all"_s);
        c.area = u"Garage"_s;
        model.setChoices(c);
        model.flush();
        QCOMPARE(model.rowCount(), 0);
        state->setEntityAreaMapForTesting({ { u"cover.garage"_s, u"Garage"_s }, { u"light.kitchen"_s, u"Kitchen"_s } });
        QTRY_COMPARE(rowIds(model), QStringList { u"cover.garage"_s });
    }

    // PulseStartRole gives the clock time at which a row began pulsing. A repeated "playing"
    // update keeps the first start.
    void pulseRestartsWhenTheEntityStartsPulsing()
    {
        UiState state;
        state->setEntitiesForTesting({ makeEntity(u"media_player.tv"_s, u"playing"_s) });
        // Pins the shared clock, so the start the model records is exactly 1000.
        PulseClock::shared().setNowForTesting(1000);
        EntityGridModel model(*state);
        model.setChoices(choices(u"all"_s));
        model.flush();
        const auto start = [&] { return model.index(0).data(EntityGridModel::PulseStartRole).toLongLong(); };
        QCOMPARE(start(), 1000);
        PulseClock::shared().setNowForTesting(2000);
        state->applyStateUpdate(makeEntity(u"media_player.tv"_s, u"playing"_s, u"TV"_s));
        model.flush();
        QCOMPARE(start(), 1000); // still pulsing: no restart
        // The pause is never flushed on its own, yet the start still moves to 3000 after the next
        // flush. This shows that the model notices the stop between two updates applied before one
        // flush.
        state->applyStateUpdate(makeEntity(u"media_player.tv"_s, u"paused"_s, u"TV"_s));
        PulseClock::shared().setNowForTesting(3000);
        state->applyStateUpdate(makeEntity(u"media_player.tv"_s, u"playing"_s, u"TV"_s));
        model.flush();
        QCOMPARE(start(), 3000);
        QCOMPARE(PulseClock::opacityAfter(0), 1.0);
        // Releases the pinned time so later code reads the real clock again.
        PulseClock::shared().setNowForTesting(std::nullopt);
    }

    // One cycle of 3000 ms: the opacity falls from 1.0 to 0.3 at 1500 and rises back to 1.0 at
    // 3000. At 750, halfway down, the value is (1.0 + 0.3) / 2 = 0.65, which the symmetric ease
    // gives there. 2625 is 3000 - 375, so it mirrors the quarter on the way up.
    void pulseCurve_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("opacity");
        QTest::newRow("start") << 0 << 1.0;
        QTest::newRow("bottom") << 1500 << 0.3;
        QTest::newRow("back up") << 3000 << 1.0;
        QTest::newRow("midway down") << 750 << 0.65;
        // cubic-bezier(0.42, 0, 0.58, 1) at a quarter: 0.129, so 1 - 0.7 * 0.129.
        QTest::newRow("quarter") << 375 << 0.9097;
        QTest::newRow("quarter back up") << 2625 << 0.9097;
    }
    // The eased values are compared within 0.005, and the failure message prints the actual
    // opacity.
    void pulseCurve()
    {
        QFETCH(int, ms);
        QFETCH(double, opacity);
        QVERIFY2(qAbs(PulseClock::opacityAfter(ms) - opacity) < 0.005,
            qPrintable(QString::number(PulseClock::opacityAfter(ms))));
    }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TestEntityGridModel)
#include "test_entity_grid_model.moc"
