// The stand-in UI engine: it checks and resolves the engine project's paths,
// loads the application library and calls its entry point with the project's
// arguments, owns a child window as its view, produces "frames" from the
// message loop (after a forced redraw or a resize) and runs the next-frame
// callback after one. Every call the host makes is recorded.
#include "ui_engine.h"

#include "standin_record.h"

#include <shellscalingapi.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Owned through a unique_ptr in the engine's map, so the address handed to the host stays the same
// for the engine's whole life.
struct UiEnginePluginRegistrarState {
    std::string name;
};

// Filled by UiEngineCreate with paths already resolved against the program folder. app_library
// stays null until a view controller is created.
struct UiEngineState {
    std::wstring assets_path;
    std::wstring icu_data_path;
    std::wstring app_library_path;
    std::string entrypoint;
    std::vector<std::string> arguments;
    std::map<std::string, std::unique_ptr<UiEnginePluginRegistrarState>> registrars;
    // One-shot: ProduceFrame clears the callback before calling it.
    UiEngineFrameCallback next_frame_callback = nullptr;
    void *next_frame_user_data = nullptr;
    HMODULE app_library = nullptr;
};

// UiEngineViewRef points at this struct embedded in the controller, so it is valid only as long as
// the controller.
struct UiEngineViewState {
    HWND hwnd = nullptr;
};

// Owns the engine once the controller is created. frame_pending folds repeated frame requests into
// one posted message, and frames counts the frames produced.
struct UiEngineViewControllerState {
    std::unique_ptr<UiEngineState> engine;
    UiEngineViewState view;
    HWND parking_window = nullptr;
    bool frame_pending = false;
    int frames = 0;
};

namespace {

constexpr wchar_t kViewClassName[] = L"UiEngineStandInView";
constexpr wchar_t kParkingClassName[] = L"UiEngineStandInParking";
// Private message posted to the view window; ViewProcedure answers it with ProduceFrame.
constexpr UINT kProduceFrameMessage = WM_APP + 1;

// The top-level message this engine answers itself, so that a host can be
// seen offering it: registered under this name, answered with kProbeResult.
constexpr wchar_t kProbeMessageName[] = L"UiEngineStandIn.Probe";
constexpr LRESULT kProbeResult = 0x5150;

// GetModuleFileNameW truncates and returns the buffer size when the path does not fit, so the
// buffer doubles from MAX_PATH until the length is smaller. For example, C:\App\host.exe gives
// C:\App. Failure, or a path with no separator, gives an empty string.
std::wstring ProgramFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A ':' as the second character (such as "C:" or "C:x") counts as absolute, as does a leading
// slash or backslash; an empty path counts as relative.
bool IsRelative(const std::wstring &path)
{
    if (path.size() >= 2 && path[1] == L':')
        return false;
    return path.empty() || (path[0] != L'\\' && path[0] != L'/');
}

// A null path gives an empty string and absolute paths pass unchanged. A relative path such as
// data\x becomes <program folder>\data\x.
std::wstring Resolve(const wchar_t *path)
{
    std::wstring text = path ? path : L"";
    if (text.empty() || !IsRelative(text))
        return text;
    return ProgramFolder() + L"\\" + text;
}

// Both checks are false when GetFileAttributesW fails, e.g. when the path does not exist.
bool IsFile(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// GWLP_USERDATA holds the controller from WM_NCCREATE until WM_NCDESTROY and is 0 outside that
// span.
UiEngineViewControllerState *ControllerOf(HWND hwnd)
{
    return reinterpret_cast<UiEngineViewControllerState *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// While a frame message is queued, further requests do nothing. If posting fails, frame_pending
// stays false and the next request tries again.
void ScheduleFrame(UiEngineViewControllerState *controller)
{
    if (controller->frame_pending || !controller->view.hwnd)
        return;
    controller->frame_pending = PostMessageW(controller->view.hwnd, kProduceFrameMessage, 0, 0) != FALSE;
}

// frame_pending is cleared first, so a redraw requested from inside the callback schedules a new
// frame.
void ProduceFrame(UiEngineViewControllerState *controller)
{
    controller->frame_pending = false;
    ++controller->frames;
    InvalidateRect(controller->view.hwnd, nullptr, FALSE);
    UpdateWindow(controller->view.hwnd);
    // Reports whether the top-level ancestor is visible: the hidden parking window until the host
    // re-parents the view, then the host's window.
    HWND root = GetAncestor(controller->view.hwnd, GA_ROOT);
    standin::Record(
        "frame " + std::to_string(controller->frames) + " root-visible=" + (root && IsWindowVisible(root) ? "1" : "0"));
    UiEngineState *engine = controller->engine.get();
    // The callback and its data are cleared before the call, so a callback that registers a new
    // one keeps it for the next frame.
    UiEngineFrameCallback callback = engine->next_frame_callback;
    void *user_data = engine->next_frame_user_data;
    engine->next_frame_callback = nullptr;
    engine->next_frame_user_data = nullptr;
    if (callback)
        callback(user_data);
}

LRESULT CALLBACK ViewProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // WM_NCCREATE is the first message carrying lpCreateParams. Setting view.hwnd here is how the
    // creator learns the window exists. Messages that arrive before it find no controller and go
    // to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *created_for = static_cast<UiEngineViewControllerState *>(create->lpCreateParams);
        created_for->view.hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created_for));
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    UiEngineViewControllerState *controller = ControllerOf(hwnd);
    if (!controller)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
    case kProduceFrameMessage:
        ProduceFrame(controller);
        return 0;
    // The low and high words of lparam are the client width and height, e.g. "view-size 800x600".
    // A resize then asks for a frame.
    case WM_SIZE:
        standin::Record("view-size " + std::to_string(LOWORD(lparam)) + "x" + std::to_string(HIWORD(lparam)));
        ScheduleFrame(controller);
        return 0;
    case WM_SETFOCUS:
        standin::Record("view-focus");
        return 0;
    // Fills only the invalid rectangle with a solid colour; the brush is created and deleted on
    // each paint.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        HBRUSH brush = CreateSolidBrush(RGB(0x1e, 0x3a, 0x5f));
        FillRect(dc, &paint.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &paint);
        return 0;
    }
    // Clearing both links makes later messages take the no-controller path, and
    // UiEngineViewControllerGetView return null.
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        controller->view.hwnd = nullptr;
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// GetClassInfoExW is checked first, so creating a second controller in the same process reuses the
// classes instead of failing to register them again. The parking class needs no procedure of its
// own.
bool RegisterWindowClasses(HINSTANCE module)
{
    WNDCLASSEXW view {};
    view.cbSize = sizeof(view);
    view.lpfnWndProc = ViewProcedure;
    view.hInstance = module;
    view.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view.lpszClassName = kViewClassName;
    WNDCLASSEXW parking {};
    parking.cbSize = sizeof(parking);
    parking.lpfnWndProc = DefWindowProcW;
    parking.hInstance = module;
    parking.lpszClassName = kParkingClassName;
    WNDCLASSEXW existing {};
    bool view_ok = GetClassInfoExW(module, kViewClassName, &existing) || RegisterClassExW(&view);
    bool parking_ok = GetClassInfoExW(module, kParkingClassName, &existing) || RegisterClassExW(&parking);
    return view_ok && parking_ok;
}

// Finds the module containing this code (DLL or executable) without changing its reference count;
// the window classes are registered against it.
HINSTANCE EngineModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ViewProcedure), &module);
    return module;
}

using EntryPoint = int (*)(int, const char **);

// GetProcAddress returns null for an unknown name. The cast goes through void * to reach the
// entry-point type.
EntryPoint FindEntryPoint(HMODULE library, const std::string &name)
{
    FARPROC address = GetProcAddress(library, name.c_str());
    return reinterpret_cast<EntryPoint>(reinterpret_cast<void *>(address));
}

// The handle is nulled, so a second call does nothing.
void ShutDown(UiEngineState *engine)
{
    if (engine->app_library)
        FreeLibrary(engine->app_library);
    engine->app_library = nullptr;
}

} // namespace

// Only the ICU data file and the assets folder are checked here; the application library is loaded
// later, by UiEngineViewControllerCreate. The caller owns the result and must pass it either to
// that function or to UiEngineDestroy.
UiEngineRef UiEngineCreate(const UiEngineProperties *properties)
{
    if (!properties) {
        standin::Record("engine-create failed no-properties");
        return nullptr;
    }
    auto engine = std::make_unique<UiEngineState>();
    engine->assets_path = Resolve(properties->assets_path);
    engine->icu_data_path = Resolve(properties->icu_data_path);
    engine->app_library_path = Resolve(properties->app_library_path);
    if (!IsFile(engine->icu_data_path)) {
        standin::Record("engine-create failed icu-data-missing");
        return nullptr;
    }
    if (!IsFolder(engine->assets_path)) {
        standin::Record("engine-create failed assets-missing");
        return nullptr;
    }
    // A null or empty entrypoint falls back to "main".
    engine->entrypoint = properties->entrypoint && *properties->entrypoint ? properties->entrypoint : "main";
    for (int i = 0; i < properties->entrypoint_argc; ++i) {
        // A null argv still yields entrypoint_argc empty strings; a count of 0 or less yields
        // none.
        const char *argument = properties->entrypoint_argv ? properties->entrypoint_argv[i] : nullptr;
        engine->arguments.emplace_back(argument ? argument : "");
    }
    standin::Record("engine-create ok entrypoint=" + engine->entrypoint
        + " renderer=" + std::to_string(properties->renderer_preference)
        + " ui-thread=" + std::to_string(properties->ui_thread_policy));
    return engine.release();
}

// Meant for an engine never given to a view controller; the controller deletes the engine it took.
void UiEngineDestroy(UiEngineRef engine)
{
    if (!engine)
        return;
    ShutDown(engine);
    delete engine;
    standin::Record("engine-destroy");
}

UiEngineViewControllerRef UiEngineViewControllerCreate(int width, int height, UiEngineRef engine_ref)
{
    // Ownership is taken at once, so the engine is deleted on every failure path as well; the
    // caller must not destroy it afterwards.
    std::unique_ptr<UiEngineState> engine(engine_ref);
    if (!engine) {
        standin::Record("view-controller-create failed no-engine");
        return nullptr;
    }
    // A missing library and a missing entry symbol both end here with the engine freed.
    engine->app_library = LoadLibraryW(engine->app_library_path.c_str());
    EntryPoint entry = engine->app_library ? FindEntryPoint(engine->app_library, engine->entrypoint) : nullptr;
    if (!entry) {
        ShutDown(engine.get());
        standin::Record("view-controller-create failed app-library");
        return nullptr;
    }
    HINSTANCE module = EngineModule();
    if (!RegisterWindowClasses(module)) {
        ShutDown(engine.get());
        standin::Record("view-controller-create failed window-class");
        return nullptr;
    }
    auto controller = std::make_unique<UiEngineViewControllerState>();
    controller->engine = std::move(engine);
    // The view lives in a hidden window of its own until the host re-parents it.
    controller->parking_window
        = CreateWindowExW(0, kParkingClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    // The controller is passed as the creation parameter. Success shows only through view.hwnd,
    // which ViewProcedure sets during WM_NCCREATE.
    if (controller->parking_window)
        CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width, height,
            controller->parking_window, nullptr, module, controller.get());
    if (!controller->view.hwnd) {
        if (controller->parking_window)
            DestroyWindow(controller->parking_window);
        ShutDown(controller->engine.get());
        standin::Record("view-controller-create failed view-window");
        return nullptr;
    }
    standin::Record("view-controller-create " + std::to_string(width) + "x" + std::to_string(height));
    // Builds a null-terminated argv like C's main: argc excludes the trailing null. The strings
    // stay owned by engine->arguments during the call, and the entry point's return value is
    // ignored.
    std::vector<const char *> argv;
    for (const std::string &argument : controller->engine->arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    entry(static_cast<int>(controller->engine->arguments.size()), argv.data());
    return controller.release();
}

// The pending callback is dropped without being called. The view goes before its parking parent;
// WM_NCDESTROY then clears view.hwnd. The library is freed only after both windows are gone.
void UiEngineViewControllerDestroy(UiEngineViewControllerRef controller)
{
    if (!controller)
        return;
    controller->engine->next_frame_callback = nullptr;
    controller->engine->next_frame_user_data = nullptr;
    if (controller->view.hwnd)
        DestroyWindow(controller->view.hwnd);
    if (controller->parking_window)
        DestroyWindow(controller->parking_window);
    ShutDown(controller->engine.get());
    delete controller;
    standin::Record("view-controller-destroy");
}

// The engine belongs to the controller and is valid until UiEngineViewControllerDestroy; it must
// not be passed to UiEngineDestroy.
UiEngineRef UiEngineViewControllerGetEngine(UiEngineViewControllerRef controller)
{
    return controller ? controller->engine.get() : nullptr;
}

UiEngineViewRef UiEngineViewControllerGetView(UiEngineViewControllerRef controller)
{
    // Null once the view window has been destroyed.
    return controller && controller->view.hwnd ? &controller->view : nullptr;
}

// Repeated calls before the frame is produced yield a single frame.
void UiEngineViewControllerForceRedraw(UiEngineViewControllerRef controller)
{
    if (!controller)
        return;
    standin::Record("force-redraw");
    ScheduleFrame(controller);
}

bool UiEngineViewControllerHandleTopLevelWindowProc(
    UiEngineViewControllerRef controller, HWND, UINT message, WPARAM, LPARAM, LRESULT *result)
{
    // RegisterWindowMessageW gives the same id for the same name across the session; the static
    // computes it once. Every other message returns false, so the host handles it.
    static const UINT probe = RegisterWindowMessageW(kProbeMessageName);
    if (!controller || message != probe)
        return false;
    standin::Record("top-level-message handled");
    if (result)
        *result = kProbeResult;
    return true;
}

HWND UiEngineViewGetHwnd(UiEngineViewRef view)
{
    return view ? view->hwnd : nullptr;
}

UiEnginePluginRegistrarRef UiEngineGetPluginRegistrar(UiEngineRef engine, const char *plugin_name)
{
    if (!engine || !plugin_name)
        return nullptr;
    // operator[] inserts an empty slot for a new name; the same name always returns the same
    // registrar, valid until the engine is deleted.
    std::unique_ptr<UiEnginePluginRegistrarState> &registrar = engine->registrars[plugin_name];
    if (!registrar) {
        registrar = std::make_unique<UiEnginePluginRegistrarState>();
        registrar->name = plugin_name;
    }
    standin::Record(std::string("registrar ") + plugin_name);
    return registrar.get();
}

const char *UiEnginePluginRegistrarGetName(UiEnginePluginRegistrarRef registrar)
{
    // A null registrar gives an empty name, never null.
    return registrar ? registrar->name.c_str() : "";
}

void UiEngineSetNextFrameCallback(UiEngineRef engine, UiEngineFrameCallback callback, void *user_data)
{
    if (!engine)
        return;
    engine->next_frame_callback = callback;
    // The user data is kept only together with a callback. A new call replaces any callback still
    // waiting.
    engine->next_frame_user_data = callback ? user_data : nullptr;
    standin::Record(callback ? "next-frame-callback set" : "next-frame-callback cleared");
}

// Records the call and nothing more.
void UiEngineReloadSystemFonts(UiEngineRef engine)
{
    if (engine)
        standin::Record("reload-fonts");
}

// Prefers the monitor's effective DPI, e.g. 144 at 150% scaling. Otherwise it uses the screen DC's
// LOGPIXELSX, and 96 if both fail.
UINT UiEngineGetDpiForMonitor(HMONITOR monitor)
{
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (monitor && SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x > 0)
        return dpi_x;
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Calls std::ios::sync_with_stdio with its default argument, true, which ties the C++ standard
// streams to C stdio.
void UiEngineResyncOutputStreams(void)
{
    std::ios::sync_with_stdio();
    standin::Record("resync-output-streams");
}
