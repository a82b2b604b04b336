// The host's main window: it runs the UI engine from an EngineProject in a
// view controller, registers the native plugins, embeds the engine's view
// and shows itself after the engine's first frame.
#pragma once

#include "engine_project.h"
#include "view_controller.h"
#include "win32_window.h"

#include <memory>

class MainWindow : public Win32Window {
public:
    explicit MainWindow(const EngineProject &project);
    ~MainWindow() override;

    // The running view controller; none before the window is created and
    // after it is destroyed.
    ViewController *view_controller() const { return view_controller_.get(); }

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnWindowCreated() override;
    void OnWindowDestroyed() override;

private:
    EngineProject project_;
    std::unique_ptr<ViewController> view_controller_;
};
