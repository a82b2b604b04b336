#include "ui/kit/shadow_cache.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>

namespace quillane {

namespace {

struct ShadowKey {
    QSize size;
    int radius;
    int blur;
    QRgb color;
    bool operator==(const ShadowKey &) const = default;
};

size_t qHash(const ShadowKey &key, size_t hashSeed = 0)
{
    return qHashMulti(hashSeed, key.size.width(), key.size.height(), key.radius, key.blur, key.color);
}

// Pixmaps of a few hundred kilobytes each; a window shows few distinct card sizes.
QCache<ShadowKey, QPixmap> &cache()
{
    static QCache<ShadowKey, QPixmap> shadows(32 * 1024 * 1024);
    return shadows;
}

QPixmap renderShadow(QSize size, qreal radius, int blur, QColor color)
{
    QImage image(size + QSize(2 * blur, 2 * blur), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Concentric rounded rectangles, each adding a little darkness: a cheap
    // falloff that looks like a blurred edge.
    const int steps = qMax(1, blur);
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / steps);
    painter.setBrush(layer);
    for (int i = 0; i < steps; ++i) {
        const qreal grow = blur - i;
        const QRectF rect = QRectF(blur, blur, size.width(), size.height()).adjusted(-grow, -grow, grow, grow);
        QPainterPath path;
        path.addRoundedRect(rect, radius + grow, radius + grow);
        painter.drawPath(path);
    }
    painter.end();
    return QPixmap::fromImage(std::move(image));
}

} // namespace

QPixmap ShadowCache::shadow(QSize size, qreal radius, int blur, QColor color)
{
    const ShadowKey key { size, qRound(radius), blur, color.rgba() };
    if (QPixmap *cached = cache().object(key))
        return *cached;
    auto *pixmap = new QPixmap(renderShadow(size, radius, blur, color));
    const QPixmap result = *pixmap;
    cache().insert(key, pixmap, qsizetype(pixmap->width()) * pixmap->height() * 4);
    return result;
}

void ShadowCache::paint(QPainter &painter, const QRectF &rect, qreal radius, int blur, QColor color, qreal offsetY)
{
    const QPixmap pixmap = shadow(rect.size().toSize(), radius, blur, color);
    painter.drawPixmap(QPointF(rect.left() - blur, rect.top() - blur + offsetY), pixmap);
}

void ShadowCache::clear()
{
    cache().clear();
}

} // namespace quillane
