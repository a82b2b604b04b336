#include "ui/kit/glass_container.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillane::ui {
namespace {

// A soft shadow of a rounded rectangle: layered outlines approximate the blur.
QPixmap shadowPixmap(QSize size, QRect panel, qreal devicePixelRatio)
{
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF shifted = QRectF(panel).translated(0, 4);
    constexpr int steps = 10; // blur radius 10
    for (int i = steps; i >= 1; --i) {
        const qreal grow = i * 0.5; // blur 10 spreads about sigma = 5 outwards
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.05 / steps * 2 * (1.0 - qreal(i - 1) / steps));
        painter.setBrush(shade);
        painter.drawRoundedRect(
            shifted.adjusted(-grow, -grow, grow, grow), GlassContainer::radius + grow, GlassContainer::radius + grow);
    }
    return pixmap;
}

} // namespace

GlassContainer::GlassContainer(QWidget *child, QMargins insets, QColor color, QWidget *parent)
    : QWidget(parent)
    , _child(child)
    , _color(std::move(color))
{
    auto *layout = new QVBoxLayout(this);
    const QMargins border(1, 1, 1, 1);
    layout->setContentsMargins(shadowMargins() + border + insets);
    if (child)
        layout->addWidget(child);
}

void GlassContainer::setColor(const QColor &color)
{
    _color = color;
    _surface = QPixmap();
    update();
}

void GlassContainer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _surface = QPixmap();
}

void GlassContainer::paintEvent(QPaintEvent *)
{
    if (isClear())
        return;
    QPainter painter(this);
    // The shadow and the panel are drawn once into a pixmap and copied from
    // then on: a pulsing child repaints its container at every tick.
    if (_surface.isNull()) {
        _surface = shadowPixmap(size(), panelRect(), devicePixelRatioF());
        QPainter panel(&_surface);
        panel.setRenderHint(QPainter::Antialiasing);
        QColor fill = _color;
        fill.setAlphaF(_color.alphaF() * 0.7);
        panel.setPen(Qt::NoPen);
        panel.setBrush(fill);
        panel.drawRoundedRect(QRectF(panelRect()), radius, radius);
    }
    painter.drawPixmap(0, 0, _surface);
}

} // namespace quillane::ui
