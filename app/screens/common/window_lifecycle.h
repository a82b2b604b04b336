#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace quillane {
class AppLifecycle;
}

namespace quillane::ui {

// Maps the main window's visibility to the application lifecycle. A desktop
// platform only says whether the application has the focus, and focus comes
// and goes all the time; what matters is whether the window can be seen. So:
// the window minimised or hidden is paused, and only its return (shown and
// not minimised) is resumed. Focus changes report nothing.
//
//   new WindowLifecycle(&mainWindow, AppLifecycle::instance()); // a child of the window
class WindowLifecycle : public QObject {
    Q_OBJECT
public:
    // Follows this top-level widget, reporting to this source; a child of the widget.
    WindowLifecycle(QWidget *window, AppLifecycle &lifecycle);

    // Whether the window is minimised or hidden, as last reported.
    bool isPaused() const { return _paused; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void evaluate();

    QPointer<QWidget> _window;
    AppLifecycle &_lifecycle;
    bool _paused = false;
};

} // namespace quillane::ui
