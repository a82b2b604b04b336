#pragma once

#include <QPointF>

namespace quillane::ui {

// Which way a press-and-drag goes, decided once per drag: undecided until the
// pointer has left the press point by the platform's drag distance, then
// sideways when it went further across than up or down, else along (the
// vertical of a list). Every gesture that reads drags over the same widgets
// (a row's sideways swipe, the list's drag-to-refresh) decides with this one
// rule, so a drag is only ever one of them, whichever way it turns later.
enum class DragAxis { undecided, sideways, along };

// `moved`: the pointer's position less its position at the press.
DragAxis dragAxisOf(QPointF moved);

} // namespace quillane::ui
