#include "support/warnings.h"
#include "ui/kit/real_slider.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <limits>

using namespace quillane;

namespace {

QPoint pointOf(const RealSlider &slider, double value)
{
    return QPoint(int(std::lround(slider.xOfValue(value))), slider.height() / 2);
}

} // namespace

class TestRealSlider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("Mouse event \"MousePress\" not accepted by receiving widget"),
            QStringLiteral("Mouse event \"MouseRelease\" not accepted by receiving widget") });
    }
    // A drag reports every position and one release; an echo from the server meanwhile moves nothing.
    void dragReportsMovesThenOneRelease()
    {
        RealSlider slider;
        slider.resize(400, 40);
        slider.setRealRange(0, 1);
        slider.setRealValue(0.5);
        slider.show();
        QSignalSpy moved(&slider, &RealSlider::moved);
        QSignalSpy released(&slider, &RealSlider::released);

        QTest::mousePress(&slider, Qt::LeftButton, {}, pointOf(slider, 0.5));
        QVERIFY(slider.isHeld());
        for (double v : { 0.6, 0.7, 0.8 })
            QTest::mouseMove(&slider, pointOf(slider, v));
        slider.setRealValue(0.1); // the server's echo of an older value
        QVERIFY(std::fabs(slider.realValue() - 0.8) < 0.01);
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, pointOf(slider, 0.8));

        QVERIFY(!slider.isHeld());
        QVERIFY2(moved.size() >= 3, qPrintable(QString::number(moved.size())));
        QVERIFY(std::fabs(moved.last().first().toDouble() - 0.8) < 0.01);
        QCOMPARE(released.size(), 1);
        QVERIFY(std::fabs(released.first().first().toDouble() - 0.8) < 0.01);
        slider.setRealValue(0.1); // no longer held: echoes place it
        QVERIFY(std::fabs(slider.realValue() - 0.1) < 1e-9);
    }

    void ranges_data()
    {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<bool>("usable");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("ordinary") << 7.0 << 35.0 << true;
        QTest::newRow("negative") << -10.0 << -2.0 << true;
        QTest::newRow("empty") << 20.0 << 20.0 << false;
        QTest::newRow("reversed") << 30.0 << 10.0 << false;
        QTest::newRow("not a number") << nan << 10.0 << false;
        QTest::newRow("infinite") << 0.0 << inf << false;
        QTest::newRow("span beyond a double") << -1e308 << 1e308 << false;
    }
    // A range that is not a real interval disables the slider; the user cannot move it.
    void ranges()
    {
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(bool, usable);
        RealSlider slider;
        slider.resize(300, 40);
        slider.setRealRange(minimum, maximum);
        slider.show();
        QCOMPARE(slider.hasUsableRange(), usable);
        QCOMPARE(slider.isEnabled(), usable);
        QSignalSpy released(&slider, &RealSlider::released);
        QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(slider.width() - 5, slider.height() / 2));
        QCOMPARE(released.size(), usable ? 1 : 0);
        if (usable)
            QCOMPARE(released.first().first().toDouble(), maximum);
    }

    void placement_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("shown");
        QTest::newRow("inside") << 21.0 << 21.0;
        QTest::newRow("below: the left end") << -5.0 << 7.0;
        QTest::newRow("above: the right end") << 99.0 << 35.0;
        QTest::newRow("between steps: the nearest") << 21.4 << 21.0;
    }
    void placement()
    {
        QFETCH(double, value);
        QFETCH(double, shown);
        RealSlider slider;
        slider.setRealRange(7, 35, 28);
        slider.setRealValue(value);
        QCOMPARE(slider.realValue(), shown);
    }

    // With divisions a release lands on a step.
    void divisionsSnap()
    {
        RealSlider slider;
        slider.resize(560, 40);
        slider.setRealRange(7, 35, 28);
        slider.show();
        QSignalSpy released(&slider, &RealSlider::released);
        QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(int(slider.xOfValue(21.0) + 3), slider.height() / 2));
        QCOMPARE(released.size(), 1);
        const double v = released.first().first().toDouble();
        QCOMPARE(v, std::round(v));
        QVERIFY(v >= 20 && v <= 22);
    }

    // A key step is a whole gesture: one move and one release.
    void keyStep()
    {
        RealSlider slider;
        slider.setRealRange(10, 30, 20);
        slider.setRealValue(20);
        slider.show();
        slider.setFocus();
        QSignalSpy moved(&slider, &RealSlider::moved);
        QSignalSpy released(&slider, &RealSlider::released);
        QTest::keyClick(&slider, Qt::Key_Right);
        QCOMPARE(moved.size(), 1);
        QCOMPARE(released.size(), 1);
        QCOMPARE(released.first().first().toDouble(), 21.0);
    }

    // The wheel never moves a slider: it leaves the event unaccepted, so it
    // goes on to what holds it (a dialog scrolls), and nothing is moved
    // without being sent, nor any label left stale.
    void wheelIsLeftToTheParent()
    {
        RealSlider slider;
        slider.resize(400, 40);
        slider.setRealRange(0, 1);
        slider.setRealValue(0.5);
        slider.show();
        slider.setFocus();
        QSignalSpy moved(&slider, &RealSlider::moved);
        QSignalSpy released(&slider, &RealSlider::released);
        const QPointF at(200, 20);
        QWheelEvent wheel(at, slider.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(&slider, &wheel);
        QVERIFY(!wheel.isAccepted());
        QCOMPARE(slider.realValue(), 0.5);
        QCOMPARE(moved.size(), 0);
        QCOMPARE(released.size(), 0);
    }

    // A slider hidden or disabled while held drops the gesture: it is no
    // longer held (so later values from the server place it), sends no
    // release, and says the gesture was dropped.
    void gestureEndsWhenTheSliderGoes_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::newRow("hidden") << true;
        QTest::newRow("disabled") << false;
    }
    void gestureEndsWhenTheSliderGoes()
    {
        QFETCH(bool, hide);
        QWidget holder;
        holder.resize(400, 40);
        auto *slider = new RealSlider(&holder);
        slider->resize(400, 40);
        slider->setRealRange(0, 360);
        slider->setRealValue(30);
        holder.show();
        QSignalSpy released(slider, &RealSlider::released);
        QSignalSpy cancelled(slider, &RealSlider::gestureCancelled);
        QTest::mousePress(slider, Qt::LeftButton, {}, pointOf(*slider, 30));
        QTest::mouseMove(slider, pointOf(*slider, 200));
        QVERIFY(slider->isHeld());
        if (hide)
            holder.hide(); // as a section of a dialog is hidden
        else
            slider->setEnabled(false);
        QVERIFY(!slider->isHeld());
        QCOMPARE(released.size(), 0);
        QCOMPARE(cancelled.size(), 1);
        slider->setRealValue(90);
        QCOMPARE(slider->realValue(), 90.0);
    }

    // A program setting the value is not the user: no signal.
    void programmaticValueIsSilent()
    {
        RealSlider slider;
        slider.setRealRange(0, 100);
        QSignalSpy moved(&slider, &RealSlider::moved);
        QSignalSpy released(&slider, &RealSlider::released);
        slider.setRealValue(42);
        slider.setRealRange(0, 50);
        QCOMPARE(moved.size(), 0);
        QCOMPARE(released.size(), 0);
        QCOMPARE(slider.realValue(), 42.0);
    }
};

QTEST_MAIN(TestRealSlider)
#include "test_real_slider.moc"
