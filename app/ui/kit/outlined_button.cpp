/*
 * Paints the plain text button first, then strokes a pill-shaped outline over it in the caption's
 * colour, faded to 38 % alpha when disabled.
 */
#include "ui/kit/outlined_button.h"

#include <QPainter>

namespace quillane::ui {

OutlinedButton::OutlinedButton(const QString &text, QWidget *parent)
    : TextButton(text, parent)
{
}

void OutlinedButton::paintEvent(QPaintEvent *event)
{
    TextButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = color();
    if (!isEnabled())
        outline.setAlphaF(0.38);
    painter.setPen(QPen(outline, 1));
    // The half-pixel inset keeps the 1-pixel pen inside the widget; half the height as radius
    // rounds the ends fully.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
}

} // namespace quillane::ui
