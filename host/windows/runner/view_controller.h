// Owns one view controller of the UI engine: the engine made from an
// EngineProject, running the application library, and its child window.
#pragma once

#include "engine_project.h"
#include "ui_engine.h"

#include <functional>
#include <memory>
#include <optional>

class ViewController {
public:
    // Creates the engine from the project and a view controller of width x
    // height physical pixels that runs it; engine() and view_window() are
    // null when either fails.
    ViewController(int width, int height, const EngineProject &project);
    ~ViewController();
    ViewController(const ViewController &) = delete;
    ViewController &operator=(const ViewController &) = delete;

    UiEngineRef engine() const;
    HWND view_window() const;

    // callback runs once, after the next frame. It never runs once this
    // object is gone.
    void SetNextFrameCallback(std::function<void()> callback);
    void ForceRedraw();
    void ReloadSystemFonts();

    // The engine's result when it handled a message of the top-level window.
    std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    static void RunNextFrameCallback(void *user_data);

    UiEngineViewControllerRef controller_ = nullptr;
    std::unique_ptr<std::function<void()>> next_frame_callback_;
};
