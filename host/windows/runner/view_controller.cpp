/*
 * Wraps one engine view controller: the constructor turns an EngineProject into
 * UiEngineProperties, creates the engine and hands it to a new view controller. The first-frame
 * callback is kept as a heap std::function and registered with the engine through the static
 * trampoline RunNextFrameCallback, with this object as user data. The other calls forward to the C
 * interface through controller_, which stays null when no engine could be made.
 */
#include "view_controller.h"

#include <string>
#include <vector>

ViewController::ViewController(int width, int height, const EngineProject &project)
{
    // Pointers into the project's strings; both they and this vector live until the constructor
    // returns.
    std::vector<const char *> arguments;
    for (const std::string &argument : project.entrypoint_arguments())
        arguments.push_back(argument.c_str());
    UiEngineProperties properties {};
    properties.assets_path = project.assets_path().c_str();
    properties.icu_data_path = project.icu_data_path().c_str();
    properties.app_library_path = project.app_library_path().c_str();
    // An empty entrypoint string gives the application library's default entry point, "main".
    properties.entrypoint = project.entrypoint().c_str();
    properties.entrypoint_argc = static_cast<int>(arguments.size());
    // With no arguments argc is 0 and argv null; with "--a" and "b" argc is 2 and argv points at
    // both.
    properties.entrypoint_argv = arguments.empty() ? nullptr : arguments.data();
    properties.renderer_preference = project.renderer_preference();
    properties.ui_thread_policy = project.ui_thread_policy();
    UiEngineRef engine = UiEngineCreate(&properties);
    // No UiEngineDestroy is needed: UiEngineViewControllerCreate takes the engine over, also when
    // it fails, and a failed engine leaves controller_ null.
    if (engine)
        controller_ = UiEngineViewControllerCreate(width, height, engine);
}

ViewController::~ViewController()
{
    // The engine drops a pending callback when its controller goes; the
    // callback's storage is released only after that.
    UiEngineViewControllerDestroy(controller_);
    controller_ = nullptr;
}

UiEngineRef ViewController::engine() const
{
    return UiEngineViewControllerGetEngine(controller_);
}

HWND ViewController::view_window() const
{
    return UiEngineViewGetHwnd(UiEngineViewControllerGetView(controller_));
}

void ViewController::SetNextFrameCallback(std::function<void()> callback)
{
    UiEngineRef running = engine();
    // Without a running engine the callback is dropped and never runs.
    if (!running)
        return;
    if (!callback) {
        // The engine is cleared first, so it cannot call into storage that is about to be
        // released.
        UiEngineSetNextFrameCallback(running, nullptr, nullptr);
        next_frame_callback_.reset();
        return;
    }
    // The storage is built before the engine is told, so an allocation that throws leaves the
    // earlier registration and its storage as they were.
    auto stored = std::make_unique<std::function<void()>>(std::move(callback));
    UiEngineSetNextFrameCallback(running, &ViewController::RunNextFrameCallback, this);
    // Replacing the member releases any earlier callback; the engine already reaches the new one
    // through the same trampoline and this.
    next_frame_callback_ = std::move(stored);
}

void ViewController::RunNextFrameCallback(void *user_data)
{
    auto *self = static_cast<ViewController *>(user_data);
    // Once only: the callback may set a new one or destroy this object.
    std::unique_ptr<std::function<void()>> callback = std::move(self->next_frame_callback_);
    if (callback && *callback)
        (*callback)();
}

void ViewController::ForceRedraw()
{
    UiEngineViewControllerForceRedraw(controller_);
}

void ViewController::ReloadSystemFonts()
{
    UiEngineReloadSystemFonts(engine());
}

std::optional<LRESULT> ViewController::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    LRESULT result = 0;
    // Without a controller every message is left to the window, just as when the engine declines
    // it.
    if (controller_
        && UiEngineViewControllerHandleTopLevelWindowProc(controller_, window, message, wparam, lparam, &result))
        return result;
    return std::nullopt;
}
