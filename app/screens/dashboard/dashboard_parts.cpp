#include "screens/dashboard/dashboard_parts.h"

#include "ui/kit/material_icons.h"
#include "ui/kit/plain_text.h"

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
    event->ignore();
}

QLabel *iconLabel(const QString &name, int size, const QColor &color)
{
    auto *label = new QLabel;
    label->setPixmap(ui::MaterialIcons::pixmap(name, size, color));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *textLabel(const QString &text, ui::TextStyle style, const QColor &color)
{
    QLabel *label = ui::plainLabel(text);
    label->setFont(ui::AppTheme::textFont(style));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (color.isValid())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

QWidget *centred(QWidget *child, int maxWidth)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    child->setMaximumWidth(maxWidth);
    row->addWidget(child, 1);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    return holder;
}

} // namespace quillane::dashboard_parts
