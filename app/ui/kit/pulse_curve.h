#pragma once

#include <QtGlobal>

namespace quillane::ui {

// The one curve of every pulse in the application (card icons, top-sensor
// pills, the pulsing logo): an endless forward-and-back run on the ease-in-out
// curve cubic-bezier(0.42, 0, 0.58, 1).
//
// The eased position after elapsedMs: 0 at the start, 1 after halfPeriodMs,
// back at 0 after twice that, and so on; a negative time counts from the end
// of a period. Each pulse maps it onto its own range, for example
//
//   const qreal opacity = 1.0 - 0.7 * pulseWave(elapsed, 1500); // 1.0 down to 0.3 and back
qreal pulseWave(qint64 elapsedMs, int halfPeriodMs);

} // namespace quillane::ui
