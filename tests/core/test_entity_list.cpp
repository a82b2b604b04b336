// The entity list on its own: its order, its id index and the changes that
// keep both in step.
#include "providers/entity_list.h"
#include "support/warnings.h"

#include <QtTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// Builds an entity from the smallest JSON that carries an id and a state, with "on" as the default
// state.
EntityPtr entityOf(const QString &id, const QString &state = QStringLiteral("on"))
{
    return HassEntity::fromJson({ { QStringLiteral("entity_id"), id }, { QStringLiteral("state"), state } });
}

// Ids in list order, so one comparison checks both content and order.
QStringList idsOf(const QList<EntityPtr> &entities)
{
    QStringList ids;
    for (const EntityPtr &entity : entities)
        ids << entity->entityId();
    return ids;
}

QList<EntityPtr> entitiesOf(const QStringList &ids)
{
    QList<EntityPtr> entities;
    for (const QString &id : ids)
        entities << entityOf(id);
    return entities;
}

} // namespace

class TestEntityList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    // Each lookup is probed after loading ids and must sit at the matching position, with -1
    // meaning absent.
    void replaceAllKeepsOrderAndIndexes_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("lookups");
        QTest::addColumn<QList<int>>("positions");
        QTest::newRow("empty") << QStringList() << QStringList { u"light.a"_s } << QList<int> { -1 };
        QTest::newRow("server order") << QStringList { u"switch.b"_s, u"light.a"_s, u"lock.c"_s }
                                      << QStringList { u"light.a"_s, u"lock.c"_s, u"switch.b"_s, u"fan.x"_s }
                                      << QList<int> { 1, 2, 0, -1 };
        // A repeated id is kept in the list three times, but the index points at its first
        // position.
        QTest::newRow("repeated id: the first") << QStringList { u"light.a"_s, u"light.b"_s, u"light.a"_s }
                                                << QStringList { u"light.a"_s, u"light.b"_s } << QList<int> { 0, 1 };
    }
    void replaceAllKeepsOrderAndIndexes()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, lookups);
        QFETCH(QList<int>, positions);
        EntityList list;
        // Loading a previous list first shows that replaceAll drops index entries it no longer
        // holds.
        list.replaceAll(entitiesOf({ u"old.one"_s }));
        list.replaceAll(entitiesOf(ids));
        QCOMPARE(idsOf(list.all()), ids);
        QCOMPARE(list.indexOf(u"old.one"_s), -1);
        for (qsizetype i = 0; i < lookups.size(); ++i) {
            QCOMPARE(list.indexOf(lookups.at(i)), positions.at(i));
            const EntityPtr found = list.find(lookups.at(i));
            // find and indexOf must agree: find is non-null exactly when the position is found,
            // and it returns the same pointer that all() holds there.
            QCOMPARE(found != nullptr, positions.at(i) >= 0);
            if (found)
                QCOMPARE(found, list.all().at(positions.at(i)));
        }
    }

    void aServerStateKeepsItsPosition()
    {
        EntityList list;
        list.replaceAll(entitiesOf({ u"light.a"_s, u"light.b"_s, u"light.c"_s }));
        // A known id is replaced in place, so the order and the index stay the same while the
        // state changes.
        list.putFromServer(entityOf(u"light.b"_s, u"off"_s));
        QCOMPARE(idsOf(list.all()), (QStringList { u"light.a"_s, u"light.b"_s, u"light.c"_s }));
        QCOMPARE(list.find(u"light.b"_s)->state(), u"off"_s);
        QCOMPARE(list.indexOf(u"light.b"_s), 1);
    }

    void appendGoesToTheEndAndIsIndexed()
    {
        EntityList list;
        list.replaceAll(entitiesOf({ u"light.a"_s }));
        // An unknown id is appended, reported as appended, and indexed at its new position.
        QCOMPARE(list.putFromServer(entityOf(u"sensor.new"_s)), EntityList::Put::appended);
        QCOMPARE(list.putFromServer(entityOf(u"lock.door"_s)), EntityList::Put::appended);
        QCOMPARE(idsOf(list.all()), (QStringList { u"light.a"_s, u"sensor.new"_s, u"lock.door"_s }));
        QCOMPARE(list.indexOf(u"sensor.new"_s), 1);
        QCOMPARE(list.indexOf(u"lock.door"_s), 2);
        QCOMPARE(list.size(), 3);
    }

    // A full load applied with the number taken before its request keeps the
    // entities changed after it, and an answer older than the last load
    // applied is dropped.
    void aLoadKeepsWhatChangedAfterItsRequest_data()
    {
        QTest::addColumn<QString>("change"); // what happens while the load is out
        QTest::addColumn<QString>("shown"); // light.a once the load is applied
        QTest::addColumn<QStringList>("order");
        const QStringList loadedOrder { u"light.a"_s, u"light.b"_s };
        QTest::newRow("nothing") << u"none"_s << u"loaded"_s << loadedOrder;
        QTest::newRow("an event") << u"event"_s << u"event"_s << loadedOrder;
        QTest::newRow("an optimistic change") << u"optimistic"_s << u"optimistic"_s << loadedOrder;
        QTest::newRow("an event for an entity the load lacks")
            << u"new entity"_s << u"loaded"_s << QStringList { u"light.a"_s, u"light.b"_s, u"sensor.new"_s };
    }
    void aLoadKeepsWhatChangedAfterItsRequest()
    {
        QFETCH(QString, change);
        QFETCH(QString, shown);
        QFETCH(QStringList, order);
        EntityList list;
        list.replaceAll({ entityOf(u"light.a"_s, u"before"_s), entityOf(u"light.b"_s) });
        // The number is taken before the load's request goes out. applyLoad uses it to tell which
        // entities changed after that moment.
        const quint64 takenAt = list.beginLoad();
        if (change == QLatin1String("event"))
            list.putFromServer(entityOf(u"light.a"_s, u"event"_s));
        else if (change == QLatin1String("optimistic"))
            list.applyOptimistic(0, entityOf(u"light.a"_s, u"optimistic"_s));
        else if (change == QLatin1String("new entity"))
            list.putFromServer(entityOf(u"sensor.new"_s));
        // Changes made after takenAt win over the loaded state, and an entity the load lacks but
        // an event added is kept after the loaded ones.
        QVERIFY(list.applyLoad({ entityOf(u"light.a"_s, u"loaded"_s), entityOf(u"light.b"_s) }, takenAt));
        QCOMPARE(list.find(u"light.a"_s)->state(), shown);
        QCOMPARE(idsOf(list.all()), order);
        for (qsizetype i = 0; i < order.size(); ++i)
            QCOMPARE(list.indexOf(order.at(i)), i);

        // The next load replaces everything again.
        const quint64 next = list.beginLoad();
        QVERIFY(list.applyLoad({ entityOf(u"light.a"_s, u"later"_s) }, next));
        QCOMPARE(list.find(u"light.a"_s)->state(), u"later"_s);
        QCOMPARE(idsOf(list.all()), QStringList { u"light.a"_s });
    }

    void anOlderAnswerIsDropped()
    {
        EntityList list;
        const quint64 first = list.beginLoad();
        const quint64 second = list.beginLoad();
        QVERIFY(list.applyLoad({ entityOf(u"light.a"_s, u"second"_s) }, second));
        // first was taken before second, and second is already applied, so first is refused whole:
        // light.b is not added and light.a keeps its state.
        QVERIFY(!list.applyLoad({ entityOf(u"light.a"_s, u"first"_s), entityOf(u"light.b"_s) }, first));
        QCOMPARE(idsOf(list.all()), QStringList { u"light.a"_s });
        QCOMPARE(list.find(u"light.a"_s)->state(), u"second"_s);

        // Replacing the list (logout, seeding) outdates every load still out.
        const quint64 third = list.beginLoad();
        // replaceAll counts as newer than any load begun before it.
        list.replaceAll({});
        QVERIFY(!list.applyLoad({ entityOf(u"light.a"_s) }, third));
        QVERIFY(list.all().isEmpty());
    }

    // Undoing an optimistic change puts back the last state from the server,
    // unless the entity changed since.
    void undoingAnOptimisticChange_data()
    {
        QTest::addColumn<QString>("between"); // what happens between the change and its undoing
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("undone");
        QTest::newRow("nothing") << u"none"_s << u"server"_s << true;
        QTest::newRow("a newer server state") << u"event"_s << u"event"_s << false;
        QTest::newRow("another optimistic change") << u"optimistic"_s << u"second"_s << false;
        QTest::newRow("a load taken before the change") << u"older load"_s << u"load"_s << true;
        QTest::newRow("a load taken after the change") << u"newer load"_s << u"load"_s << false;
    }
    void undoingAnOptimisticChange()
    {
        QFETCH(QString, between);
        QFETCH(QString, after);
        QFETCH(bool, undone);
        EntityList list;
        list.replaceAll({ entityOf(u"lock.door"_s, u"old"_s) });
        // This server state is what undoing restores, since nothing newer from the server arrives
        // in the "none" row.
        list.putFromServer(entityOf(u"lock.door"_s, u"server"_s));
        const quint64 olderLoad = list.beginLoad();
        const quint64 change = list.applyOptimistic(0, entityOf(u"lock.door"_s, u"optimistic"_s));
        if (between == QLatin1String("event"))
            list.putFromServer(entityOf(u"lock.door"_s, u"event"_s));
        else if (between == QLatin1String("optimistic"))
            list.applyOptimistic(0, entityOf(u"lock.door"_s, u"second"_s));
        else if (between == QLatin1String("older load"))
            // Kept behind the optimistic change; the load's state is the newest from the server.
            QVERIFY(list.applyLoad({ entityOf(u"lock.door"_s, u"load"_s) }, olderLoad));
        else if (between == QLatin1String("newer load"))
            QVERIFY(list.applyLoad({ entityOf(u"lock.door"_s, u"load"_s) }, list.beginLoad()));
        // 0 when the server state is put back, -1 when it is left alone. Any change after the
        // optimistic one blocks the undo: an event, a second optimistic change, or a load begun
        // after it. A load begun before the change stays behind it and becomes the state that the
        // undo restores.
        QCOMPARE(list.undoOptimistic(u"lock.door"_s, change), undone ? 0 : -1);
        QCOMPARE(list.find(u"lock.door"_s)->state(), after);
        // Undone or not, a later load shows the server's state.
        QVERIFY(list.applyLoad({ entityOf(u"lock.door"_s, u"latest"_s) }, list.beginLoad()));
        QCOMPARE(list.find(u"lock.door"_s)->state(), u"latest"_s);
    }
};

QTEST_GUILESS_MAIN(TestEntityList)
#include "test_entity_list.moc"
