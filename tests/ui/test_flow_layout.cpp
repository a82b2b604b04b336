// The wrapping row layout shared by the dashboard and the dialogs: where its
// items land for each row alignment, on one row and wrapped onto more.
#include "support/warnings.h"
#include "ui/kit/flow_layout.h"

#include <QTest>
#include <QWidget>

using namespace quillane;

class TestFlowLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    void placesRows_data()
    {
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QRect>>("expected");
        // Three items 40, 60 and 30 wide and 20 high, 10 apart both ways.
        QTest::newRow("left, one row") << int(Qt::AlignLeft) << 200
                                       << QList<QRect> { { 0, 0, 40, 20 }, { 50, 0, 60, 20 }, { 120, 0, 30, 20 } };
        QTest::newRow("centre, one row") << int(Qt::AlignHCenter) << 200
                                         << QList<QRect> { { 25, 0, 40, 20 }, { 75, 0, 60, 20 }, { 145, 0, 30, 20 } };
        QTest::newRow("right, one row") << int(Qt::AlignRight) << 200
                                        << QList<QRect> { { 50, 0, 40, 20 }, { 100, 0, 60, 20 }, { 170, 0, 30, 20 } };
        QTest::newRow("exact fit stays on one row")
            << int(Qt::AlignHCenter) << 150 << QList<QRect> { { 0, 0, 40, 20 }, { 50, 0, 60, 20 }, { 120, 0, 30, 20 } };
        QTest::newRow("left, wrapped") << int(Qt::AlignLeft) << 120
                                       << QList<QRect> { { 0, 0, 40, 20 }, { 50, 0, 60, 20 }, { 0, 30, 30, 20 } };
        QTest::newRow("centre, wrapped each row on its own")
            << int(Qt::AlignHCenter) << 120 << QList<QRect> { { 5, 0, 40, 20 }, { 55, 0, 60, 20 }, { 45, 30, 30, 20 } };
        QTest::newRow("centre, narrower than an item")
            << int(Qt::AlignHCenter) << 50 << QList<QRect> { { 5, 0, 40, 20 }, { 0, 30, 60, 20 }, { 10, 60, 30, 20 } };
    }
    void placesRows()
    {
        QFETCH(int, alignment);
        QFETCH(int, width);
        QFETCH(QList<QRect>, expected);
        QWidget host;
        auto *flow = new FlowLayout(&host, 10, 10);
        flow->setRowAlignment(Qt::Alignment(alignment));
        QList<QWidget *> items;
        for (const int itemWidth : { 40, 60, 30 }) {
            auto *item = new QWidget(&host);
            item->setFixedSize(itemWidth, 20);
            flow->addWidget(item);
            items.append(item);
        }
        QCOMPARE(flow->heightForWidth(width), expected.last().bottom() + 1);
        flow->setGeometry(QRect(0, 0, width, 200));
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items[i]->geometry(), expected[i]);
    }
};

QTEST_MAIN(TestFlowLayout)
#include "test_flow_layout.moc"
