/*
 * Builds the dashboard's shared widgets. One is a combo box that refuses wheel events, so the page
 * holding it scrolls instead. The others are an icon label, a centred text label and a holder that
 * centres a child between stretches on all four sides.
 */
#include "screens/dashboard/dashboard_parts.h"

#include "screens/common/screen_parts.h"
#include "ui/kit/material_icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QWheelEvent>

namespace quillane::dashboard_parts {

MenuBox::MenuBox(QWidget *parent)
    : QComboBox(parent)
{
    setFocusPolicy(Qt::StrongFocus); // not the wheel's focus
}

void MenuBox::wheelEvent(QWheelEvent *event)
{
    // Ignored, the wheel event goes on to the parent, so the scroll area scrolls and the current
    // entry stays as it is.
    event->ignore();
}

QLabel *iconLabel(const QString &name, int size, const QColor &color)
{
    auto *label = new QLabel;
    label->setPixmap(ui::MaterialIcons::pixmap(name, size, color));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *textLabel(const QString &text, ui::TextStyle style, ui::ThemeRole role)
{
    return ui::makeLabel(text, style, Qt::AlignCenter, role);
}

QWidget *centred(QWidget *child, int maxWidth)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    child->setMaximumWidth(maxWidth);
    // Stretch factor 1 makes the child grow up to maxWidth before the side stretches take what is
    // left.
    row->addWidget(child, 1);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    return holder;
}

} // namespace quillane::dashboard_parts
