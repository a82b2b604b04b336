// The wrapping row layout shared by the dashboard and the dialogs: where its
// items land for each row alignment, on one row and wrapped onto more.
#include "support/warnings.h"
#include "ui/kit/flow_layout.h"

#include <QTest>
#include <QWidget>

using namespace quillane;

namespace {

struct Placed {
    int heightForWidth = 0;
    QList<QRect> geometries;
};

// Where a flow layout of this width, 10 apart both ways, puts items of these sizes.
Placed place(const QList<QSize> &sizes, Qt::Alignment alignment, int width)
{
    QWidget host;
    auto *flow = new FlowLayout(&host, 10, 10);
    flow->setRowAlignment(alignment);
    QList<QWidget *> items;
    for (const QSize size : sizes) {
        auto *item = new QWidget(&host);
        item->setFixedSize(size);
        flow->addWidget(item);
        items.append(item);
    }
    Placed placed { flow->heightForWidth(width), {} };
    flow->setGeometry(QRect(0, 0, width, 200));
    for (const QWidget *item : std::as_const(items))
        placed.geometries.append(item->geometry());
    return placed;
}

// The height the items take: down to the lowest one's lower edge.
int lowestEdge(const QList<QRect> &geometries)
{
    int edge = 0;
    for (const QRect &geometry : geometries)
        edge = qMax(edge, geometry.bottom() + 1);
    return edge;
}

} // namespace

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
        const Placed placed = place({ { 40, 20 }, { 60, 20 }, { 30, 20 } }, Qt::Alignment(alignment), width);
        QCOMPARE(placed.heightForWidth, lowestEdge(expected));
        QCOMPARE(placed.geometries, expected);
    }

    // Items of different heights sit centred on their row's middle line; each
    // row is as high as its tallest item.
    void centresEachRowOnOneLine_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QRect>>("expected");
        // Three items 40x20, 60x36 and 30x21, 10 apart both ways.
        QTest::newRow("one row") << 200 << QList<QRect> { { 0, 8, 40, 20 }, { 50, 0, 60, 36 }, { 120, 7, 30, 21 } };
        QTest::newRow("wrapped") << 120 << QList<QRect> { { 0, 8, 40, 20 }, { 50, 0, 60, 36 }, { 0, 46, 30, 21 } };
    }
    void centresEachRowOnOneLine()
    {
        QFETCH(int, width);
        QFETCH(QList<QRect>, expected);
        const Placed placed = place({ { 40, 20 }, { 60, 36 }, { 30, 21 } }, Qt::AlignLeft, width);
        QCOMPARE(placed.heightForWidth, lowestEdge(expected));
        QCOMPARE(placed.geometries, expected);
    }
};

QTEST_MAIN(TestFlowLayout)
#include "test_flow_layout.moc"
