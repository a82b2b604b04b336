// The entity list on its own: its order, its id index and the changes that
// keep both in step.
#include "providers/entity_list.h"

#include <QtTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

EntityPtr entityOf(const QString &id, const QString &state = QStringLiteral("on"))
{
    return HassEntity::fromJson({ { QStringLiteral("entity_id"), id }, { QStringLiteral("state"), state } });
}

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
    void replaceAllKeepsOrderAndIndexes_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("lookups");
        QTest::addColumn<QList<int>>("positions");
        QTest::newRow("empty") << QStringList() << QStringList { u"light.a"_s } << QList<int> { -1 };
        QTest::newRow("server order") << QStringList { u"switch.b"_s, u"light.a"_s, u"lock.c"_s }
                                      << QStringList { u"light.a"_s, u"lock.c"_s, u"switch.b"_s, u"fan.x"_s }
                                      << QList<int> { 1, 2, 0, -1 };
        QTest::newRow("repeated id: the first") << QStringList { u"light.a"_s, u"light.b"_s, u"light.a"_s }
                                                << QStringList { u"light.a"_s, u"light.b"_s } << QList<int> { 0, 1 };
    }
    void replaceAllKeepsOrderAndIndexes()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, lookups);
        QFETCH(QList<int>, positions);
        EntityList list;
        list.replaceAll(entitiesOf({ u"old.one"_s }));
        list.replaceAll(entitiesOf(ids));
        QCOMPARE(idsOf(list.all()), ids);
        QCOMPARE(list.indexOf(u"old.one"_s), -1);
        for (qsizetype i = 0; i < lookups.size(); ++i) {
            QCOMPARE(list.indexOf(lookups.at(i)), positions.at(i));
            const EntityPtr found = list.find(lookups.at(i));
            QCOMPARE(found != nullptr, positions.at(i) >= 0);
            if (found)
                QCOMPARE(found, list.all().at(positions.at(i)));
        }
    }

    void replaceAtKeepsPosition()
    {
        EntityList list;
        list.replaceAll(entitiesOf({ u"light.a"_s, u"light.b"_s, u"light.c"_s }));
        list.replaceAt(1, entityOf(u"light.b"_s, u"off"_s));
        QCOMPARE(idsOf(list.all()), (QStringList { u"light.a"_s, u"light.b"_s, u"light.c"_s }));
        QCOMPARE(list.find(u"light.b"_s)->state(), u"off"_s);
        QCOMPARE(list.indexOf(u"light.b"_s), 1);
    }

    void appendGoesToTheEndAndIsIndexed()
    {
        EntityList list;
        list.replaceAll(entitiesOf({ u"light.a"_s }));
        list.append(entityOf(u"sensor.new"_s));
        list.append(entityOf(u"lock.door"_s));
        QCOMPARE(idsOf(list.all()), (QStringList { u"light.a"_s, u"sensor.new"_s, u"lock.door"_s }));
        QCOMPARE(list.indexOf(u"sensor.new"_s), 1);
        QCOMPARE(list.indexOf(u"lock.door"_s), 2);
        QCOMPARE(list.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestEntityList)
#include "test_entity_list.moc"
