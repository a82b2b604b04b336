/*
 * Sorts a press-and-drag offset: under the drag distance on both axes it stays undecided; past it,
 * the larger axis wins.
 */
#include "ui/kit/drag_axis.h"

#include <QApplication>

namespace quillane::ui {

DragAxis dragAxisOf(QPointF moved)
{
    const qreal across = qAbs(moved.x());
    const qreal along = qAbs(moved.y());
    if (qMax(across, along) < QApplication::startDragDistance())
        return DragAxis::undecided;
    // Ties go to along: an offset of (12, 12) past the distance is a pull.
    return across > along ? DragAxis::sideways : DragAxis::along;
}

} // namespace quillane::ui
