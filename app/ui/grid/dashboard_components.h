#pragma once

#include "rules/top_sensors.h"

#include <QWidget>

namespace quillane {

namespace ui {
class GlassContainer;
}

// One indicator of the top-sensors bar on a glass panel in the card colour:
// the icon (20) beside the value (14, bold) over the label (11, muted grey).
// The icon is orange, or the highlight colour (red when none) while
// highlighted; a highlighted icon pulses on the shared pulse clock, starting
// from full opacity when the highlight comes on and back at full opacity the
// moment it goes off.
class SensorPill : public QWidget {
    Q_OBJECT
public:
    explicit SensorPill(const topsensors::PillLook &look, QWidget *parent = nullptr);

    const topsensors::PillLook &look() const { return _look; }
    // New settings; a change of the highlight starts or stops the pulse, others leave it alone.
    void setLook(const topsensors::PillLook &look);
    // The icon's opacity now.
    qreal iconOpacity() const;
    QColor iconColor() const;

private:
    class Content;
    void onTick();

    topsensors::PillLook _look;
    qint64 _pulseStart = 0;
    Content *_content;
    ui::GlassContainer *_glass;
};

// The edit button at the end of the bar: an orange pencil (18) on a glass
// panel; a click anywhere on it, or Return or Select while it has the focus,
// emits clicked(). The pointer over it and a press on it wash the panel; the
// keyboard focus rings it.
class TopSensorsEditButton : public QWidget {
    Q_OBJECT
public:
    explicit TopSensorsEditButton(QWidget *parent = nullptr);
    bool isPressed() const { return _pressed; }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool _pressed = false;
};

} // namespace quillane
