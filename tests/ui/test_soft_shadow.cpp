// Soft shadows of any shape (the texts and icons of picture cards).

#include "support/warnings.h"
#include "ui/kit/shadow_cache.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace quillane;

class TestSoftShadow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    // A 10 x 10 square blurred: the shadow reaches beyond the square, fades
    // outwards, stays inside the room asked for and keeps the colour.
    void aShapeIsBlurredWithinItsReach_data()
    {
        QTest::addColumn<qreal>("blur");
        QTest::newRow("2") << 2.0;
        QTest::newRow("4") << 4.0;
        QTest::newRow("10") << 10.0;
    }
    void aShapeIsBlurredWithinItsReach()
    {
        QFETCH(qreal, blur);
        const int reach = ShadowCache::blurReach(blur);
        QVERIFY(reach > blur / 2);
        const int side = 10 + 2 * reach;
        QImage shape(side, side, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        QPainter(&shape).fillRect(QRect(reach, reach, 10, 10), Qt::white);
        const QImage shadow = ShadowCache::softShadow(shape, blur, QColor(0, 0, 0, 255));
        QCOMPARE(shadow.size(), shape.size());
        const auto alphaAt = [&](int x, int y) { return qAlpha(shadow.pixel(x, y)); };
        const int middle = side / 2;
        // Darkest in the middle, softer at the square's edge, some beyond it, nothing at the border.
        QVERIFY(alphaAt(middle, middle) > alphaAt(reach, middle));
        QVERIFY(alphaAt(reach - 1, middle) > 0);
        QVERIFY(alphaAt(reach - 1, middle) < alphaAt(reach, middle));
        QCOMPARE(alphaAt(0, middle), 0);
        QCOMPARE(alphaAt(middle, 0), 0);
        // Symmetric, and black.
        QVERIFY(qAbs(alphaAt(reach - 1, middle) - alphaAt(side - reach, middle)) <= 2);
        QCOMPARE(qRed(shadow.pixel(middle, middle)), 0);
    }

    // A colour at part opacity gives a lighter shadow.
    void theColoursOpacityScalesTheShadow()
    {
        QImage shape(30, 30, QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        QPainter(&shape).fillRect(QRect(10, 10, 10, 10), Qt::white);
        const int full = qAlpha(ShadowCache::softShadow(shape, 2, QColor(0, 0, 0, 255)).pixel(15, 15));
        const int half = qAlpha(ShadowCache::softShadow(shape, 2, QColor(0, 0, 0, 128)).pixel(15, 15));
        QVERIFY(qAbs(half - full / 2) <= 3);
    }
};

QTEST_MAIN(TestSoftShadow)
#include "test_soft_shadow.moc"
