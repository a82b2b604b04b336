/*
 * A row with a bold "Power" label and a ToggleSwitch; a click on the switch or anywhere on the row
 * emits switchRequested with the wanted value, while the row never changes the switch itself,
 * which only setOn does.
 */
#include "ui/dialogs/power_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace quillane {

PowerRow::PowerRow(QWidget *parent)
    : QWidget(parent)
    , _switch(new ui::ToggleSwitch(this))
{
    setObjectName(QStringLiteral("powerRow"));
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        ui::sizedLabel(QStringLiteral("Power"), 16, QFont::Bold, this, QColor(), Qt::AlignLeft | Qt::AlignVCenter), 1);
    _switch->setObjectName(QStringLiteral("powerSwitch"));
    layout->addWidget(_switch, 0, Qt::AlignVCenter);
    // The switch's own request is forwarded unchanged.
    connect(_switch, &ui::ToggleSwitch::switchRequested, this, &PowerRow::switchRequested);
}

void PowerRow::setOn(bool on)
{
    _switch->setOn(on);
}

bool PowerRow::isOn() const
{
    return _switch->isOn();
}

void PowerRow::mousePressEvent(QMouseEvent *event)
{
    // Accepting the left press makes the row receive the matching release; other buttons are
    // ignored and pass to the parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void PowerRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the row cancels the click, as for a push button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    // Asks for the opposite of the shown state.
    Q_EMIT switchRequested(!_switch->isOn());
}

} // namespace quillane
