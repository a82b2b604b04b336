/*
 * Fills its rounded outline with a colour fetched from a callback at every paint. The fill
 * therefore follows whatever the callback returns at that moment.
 */
#include "ui/kit/rounded_surface.h"

#include <QPainter>
#include <QPainterPath>

namespace quillane {

RoundedSurface::RoundedSurface(qreal radius, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent)
    , _radius(radius)
    , _color(std::move(color))
{
}

void RoundedSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _radius, _radius);
    painter.fillPath(path, _color());
}

} // namespace quillane
