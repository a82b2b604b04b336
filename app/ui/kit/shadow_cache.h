#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace quillane {

// Soft shadows of rounded rectangles, painted once per size and reused, so a
// grid of cards or a dialog panel costs one pixmap draw per frame instead of a
// graphics effect per widget.
class ShadowCache {
public:
    // The shadow of a rounded rectangle of this size: a pixmap larger than the
    // rectangle by `blur` on every side, the rectangle itself at (blur, blur).
    static QPixmap shadow(QSize size, qreal radius, int blur, QColor color);
    // Paints that shadow under `rect`, moved down by `offsetY`.
    static void paint(QPainter &painter, const QRectF &rect, qreal radius, int blur, QColor color, qreal offsetY);
    // The soft shadow of any shape: the alpha of `shape` blurred as a shadow
    // of this blur radius (in the image's pixels) and filled with `color`. The
    // shape needs blurReach(blur) of transparent room on every side; the
    // result has the shape's size.
    static QImage softShadow(const QImage &shape, qreal blur, QColor color);
    static int blurReach(qreal blur);
    // Forgets every cached shadow (after a theme change).
    static void clear();
};

} // namespace quillane
