#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

namespace quillane {

// A plain surface with rounded corners, filled with a colour asked for at
// each paint, so that it follows the theme without being told.
class RoundedSurface : public QWidget {
public:
    RoundedSurface(qreal radius, std::function<QColor()> color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _radius;
    std::function<QColor()> _color;
};

} // namespace quillane
