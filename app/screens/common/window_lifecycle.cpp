#include "screens/common/window_lifecycle.h"

#include "services/app_lifecycle.h"

#include <QEvent>

namespace quillane::ui {

WindowLifecycle::WindowLifecycle(QWidget *window, AppLifecycle &lifecycle)
    : QObject(window)
    , _window(window)
    , _lifecycle(lifecycle)
{
    // A window not shown yet is starting, not paused: its first showing is no return.
    window->installEventFilter(this);
}

bool WindowLifecycle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // The widget's visibility and state are already the new ones here.
            evaluate();
            break;
        default:
            break;
        }
    }
    return false;
}

void WindowLifecycle::evaluate()
{
    if (!_window)
        return;
    const bool paused = !_window->isVisible() || _window->isMinimized();
    if (paused == _paused)
        return;
    _paused = paused;
    _lifecycle.report(paused ? AppLifecycleState::paused : AppLifecycleState::resumed);
}

} // namespace quillane::ui
