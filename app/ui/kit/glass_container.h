#pragma once

#include <QColor>
#include <QMargins>
#include <QPixmap>
#include <QWidget>

namespace quillane::ui {

// A translucent panel: the colour at 70 % opacity, corners of radius 20, a
// 1-pixel transparent border (the content sits insets + 1 in) and a soft
// shadow (black at 5 %, 4 down, blur 10). A fully transparent colour draws no
// fill and no shadow. The shadow is drawn inside the widget's margin
// (shadowMargins()), so the panel itself is rect() minus that margin.
//
//   auto *panel = new GlassContainer(content, QMargins(12, 8, 12, 8), theme.surface);
class GlassContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int radius = 20;

    GlassContainer(QWidget *child, QMargins insets, QColor color, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    bool isClear() const { return _color.alpha() == 0; }
    // The room kept around the panel for its shadow.
    static QMargins shadowMargins() { return QMargins(10, 6, 10, 14); }
    // The panel's rectangle inside the widget.
    QRect panelRect() const { return rect().marginsRemoved(shadowMargins()); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_child;
    QColor _color;
    QPixmap _surface;
};

} // namespace quillane::ui
