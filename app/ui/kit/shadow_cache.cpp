/*
 * Renders drop shadows in two ways. Rounded-rectangle shadows are drawn as layered rings and kept
 * in one 32 MB cache keyed by size, rounded radius, blur and colour. Soft shadows of any shape are
 * made by three box blurs of the shape's alpha channel. paint() draws a cached shadow moved back
 * by the blur, so the rectangle sits at the pixmap's centre. clear() empties the cache.
 */
#include "ui/kit/shadow_cache.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>

namespace quillane {

namespace {

// The radius is stored rounded, so radii that round to the same integer share one pixmap.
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
    // Costs are counted in bytes (see the insert call), which makes the capacity 32 MiB.
    static QCache<ShadowKey, QPixmap> shadows(32 * 1024 * 1024);
    return shadows;
}

QPixmap renderShadow(QSize size, qreal radius, int blur, QColor color)
{
    // The image is padded by the blur on every side so the largest layer fits. A 100x50 card with
    // blur 10 renders a 120x70 image.
    QImage image(size + QSize(2 * blur, 2 * blur), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Concentric rounded rectangles, each adding a little darkness: a cheap
    // falloff that looks like a blurred edge.
    const int steps = qMax(1, blur);
    // Each layer carries a fraction of the colour's alpha. The shadow is darkest where all layers
    // overlap and fades outward, where fewer layers cover.
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / steps);
    painter.setBrush(layer);
    for (int i = 0; i < steps; ++i) {
        // Layer i grows by blur minus i. With blur 10, the layers grow by 10, 9, and so on down to
        // 1 beyond the card.
        const qreal grow = blur - i;
        const QRectF rect = QRectF(blur, blur, size.width(), size.height()).adjusted(-grow, -grow, grow, grow);
        QPainterPath path;
        // The corner radius grows with each rectangle, so the outlines stay concentric.
        path.addRoundedRect(rect, radius + grow, radius + grow);
        painter.drawPath(path);
    }
    painter.end();
    return QPixmap::fromImage(std::move(image));
}

// The radius of each of three box blurs that together come close to the
// Gaussian of a shadow's blur radius (sigma = 0.57735 blur + 0.5).
int boxRadius(qreal blur)
{
    // Blur 10 gives 0.57735 × 10 + 0.5 = 6.27, which rounds to a box radius of 6. Any positive
    // blur gives at least 1.
    return blur <= 0 ? 0 : qMax(1, qRound(0.57735 * blur + 0.5));
}

// One box blur of `radius` along lines of `count` values `stride` apart.
void boxBlurLine(uchar *values, int count, int stride, int radius, QList<int> &scratch)
{
    scratch.resize(count);
    const int window = 2 * radius + 1;
    int sum = 0;
    // The window for position 0 is summed first, counting positions outside the line as zero.
    for (int i = -radius; i <= radius; ++i)
        sum += (i >= 0 && i < count) ? values[i * stride] : 0;
    for (int i = 0; i < count; ++i) {
        // Each output is the window's mean. Because outside values count as zero, edges fade
        // toward the image border.
        scratch[i] = sum / window;
        const int out = i - radius;
        const int in = i + radius + 1;
        // The window slides by one: the value entering is added and the value leaving is
        // subtracted.
        sum += (in < count ? values[in * stride] : 0) - (out >= 0 ? values[out * stride] : 0);
    }
    // Results were kept in scratch until now, because writing them in place would feed blurred
    // values into later windows.
    for (int i = 0; i < count; ++i)
        values[i * stride] = uchar(scratch[i]);
}

} // namespace

int ShadowCache::blurReach(qreal blur)
{
    // Each of the three passes spreads the shape by the box radius. Blur 10 reaches 3 × 6 + 1 = 19
    // pixels.
    return 3 * boxRadius(blur) + 1;
}

QImage ShadowCache::softShadow(const QImage &shape, qreal blur, QColor color)
{
    // Only the alpha channel is blurred; the colour is applied afterwards.
    QImage alpha = shape.convertToFormat(QImage::Format_Alpha8);
    const int radius = boxRadius(blur);
    QList<int> scratch;
    // Each pass blurs rows, then columns. A column steps by bytesPerLine because scan lines can be
    // padded.
    for (int pass = 0; pass < 3 && radius > 0; ++pass) {
        for (int y = 0; y < alpha.height(); ++y)
            boxBlurLine(alpha.scanLine(y), alpha.width(), 1, radius, scratch);
        for (int x = 0; x < alpha.width(); ++x)
            boxBlurLine(alpha.bits() + x, alpha.height(), int(alpha.bytesPerLine()), radius, scratch);
    }
    QImage result(shape.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // Source copies the blurred alpha exactly. SourceIn then fills the colour only where that
    // alpha is, scaled by it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, alpha);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    painter.end();
    return result;
}

QPixmap ShadowCache::shadow(QSize size, qreal radius, int blur, QColor color)
{
    const ShadowKey key { size, qRound(radius), blur, color.rgba() };
    if (QPixmap *cached = cache().object(key))
        return *cached;
    auto *pixmap = new QPixmap(renderShadow(size, radius, blur, color));
    // The copy is taken before inserting, because QCache owns the pixmap and deletes it at once
    // when its cost exceeds the capacity.
    const QPixmap result = *pixmap;
    cache().insert(key, pixmap, qsizetype(pixmap->width()) * pixmap->height() * 4);
    return result;
}

void ShadowCache::paint(QPainter &painter, const QRectF &rect, qreal radius, int blur, QColor color, qreal offsetY)
{
    const QPixmap pixmap = shadow(rect.size().toSize(), radius, blur, color);
    // Moving back by the blur makes the shadow surround the rectangle, and offsetY shifts it
    // vertically.
    painter.drawPixmap(QPointF(rect.left() - blur, rect.top() - blur + offsetY), pixmap);
}

void ShadowCache::clear()
{
    cache().clear();
}

} // namespace quillane
