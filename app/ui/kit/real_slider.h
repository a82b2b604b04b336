#pragma once

#include <QAbstractSlider>
#include <QColor>

#include <functional>

namespace quillane {

// A slider over a real range, shared by the entity dialogs. It tells what the
// user does, never what a program set: moved() at every position the user
// drags to, released() with the value let go at (the place to send a
// service call from). setRealValue() from a server echo leaves a slider the
// user holds where the user holds it. A range that is not a real interval
// (minimum not below maximum, or not finite) disables the slider; ask
// hasUsableRange() to disable the controls that go with it.
//
// A key step is a whole gesture (moved and released). The mouse wheel never
// moves the slider: it scrolls whatever holds it. A gesture the slider
// cannot finish, because it is hidden or disabled while held, is dropped:
// no release, and gestureCancelled() so its owner can show the values it
// got from elsewhere again.
class RealSlider : public QAbstractSlider {
    Q_OBJECT
public:
    explicit RealSlider(QWidget *parent = nullptr);

    // `divisions` > 0: the slider stops only at that many equal steps; else it moves continuously.
    void setRealRange(double minimum, double maximum, int divisions = 0);
    double realMinimum() const { return _minimum; }
    double realMaximum() const { return _maximum; }
    int divisions() const { return _divisions; }
    bool hasUsableRange() const { return _usable; }

    // Places the slider, clamped to the range; ignored while the user holds it.
    void setRealValue(double value);
    double realValue() const;
    bool isHeld() const { return isSliderDown(); }

    void setActiveColor(const QColor &color);
    // A bubble above the handle while it is dragged, with this text for the value.
    void setValueText(std::function<QString(double)> text);
    // The room kept free above the track for that bubble (0 without one), so
    // that controls beside the slider can line up with its track.
    int valueBubbleSpace() const;

    // The value at a position along the track, and the track position of a
    // value (widget x coordinates): one geometry for painting and input.
    double valueAtX(qreal x) const;
    qreal xOfValue(double value) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void moved(double value);
    void released(double value);
    void gestureCancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void cancelGesture();
    int steps() const;
    double valueOfStep(int step) const;
    int stepOfValue(double value) const;
    qreal trackLeft() const;
    qreal trackRight() const;
    qreal trackY() const;

    double _minimum = 0;
    double _maximum = 1;
    int _divisions = 0;
    bool _usable = true;
    QColor _activeColor;
    std::function<QString(double)> _valueText;
};

} // namespace quillane
