/*
 * Starts a ViewController once the base window exists, registers the plugins with its engine,
 * embeds its view and shows the window from the first-frame callback. Messages go to the engine
 * first, and the controller is released when the window is destroyed or this object is.
 */
#include "main_window.h"

#include "host_plugins.h"

MainWindow::MainWindow(const EngineProject &project)
    : project_(project)
{
}

MainWindow::~MainWindow()
{
    // The engine shuts down here while the window still exists; the base destructor destroys the
    // window afterwards.
    view_controller_.reset();
}

bool MainWindow::OnWindowCreated()
{
    if (!Win32Window::OnWindowCreated())
        return false;
    RECT frame = ClientBounds();
    // An earlier controller is shut down before a new engine starts.
    view_controller_.reset();
    view_controller_ = std::make_unique<ViewController>(frame.right - frame.left, frame.bottom - frame.top, project_);
    // Either null means the engine did not start, and Create then reports failure.
    if (!view_controller_->engine() || !view_controller_->view_window())
        return false;
    // Plugins are registered before the view is embedded and before any frame is requested.
    RegisterHostPlugins(view_controller_->engine());
    EmbedChildView(view_controller_->view_window());
    // The window stays hidden until the engine has drawn its first frame.
    // The callback belongs to this controller and goes with it.
    view_controller_->SetNextFrameCallback([this] { Show(); });
    // Forces a frame so the callback, and with it Show, runs even when nothing changed.
    view_controller_->ForceRedraw();
    return true;
}

LRESULT MainWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (view_controller_) {
        if (std::optional<LRESULT> result = view_controller_->HandleTopLevelWindowProc(window, message, wparam, lparam))
            return *result;
    }
    // Reached only when the engine did not handle the message; the base class still processes it
    // afterwards.
    if (message == WM_FONTCHANGE && view_controller_)
        view_controller_->ReloadSystemFonts();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void MainWindow::OnWindowDestroyed()
{
    if (view_controller_) {
        // view_controller_ is already null while the engine shuts down, so a message arriving
        // meanwhile skips the engine.
        std::unique_ptr<ViewController> controller = std::move(view_controller_);
        controller.reset();
    }
    Win32Window::OnWindowDestroyed();
}
