#pragma once

#include "ui/kit/controls.h"

#include <QWidget>

namespace quillane {

// The row "Power" (bold) with an on/off switch at its right end; a click
// anywhere on the row asks for the other value, as the switch itself does.
class PowerRow : public QWidget {
    Q_OBJECT
public:
    explicit PowerRow(QWidget *parent = nullptr);
    void setOn(bool on);
    bool isOn() const;

Q_SIGNALS:
    void switchRequested(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ui::ToggleSwitch *_switch;
};

} // namespace quillane
