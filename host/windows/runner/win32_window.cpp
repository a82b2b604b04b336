/*
 * Wraps one top-level Win32 window around an object: a shared window class routes each message
 * through WindowProcedure to the object kept in the window's user data, and HandleMessage resizes
 * and focuses an embedded child view, follows DPI moves and applies the system's light or dark
 * theme. Create destroys any earlier window, registers the class, sizes the window for the
 * monitor's DPI and calls OnWindowCreated. Destroy and the WM_DESTROY handler both end in
 * OnWindowDestroyed. The class is unregistered only once no window object remains.
 */
#include "win32_window.h"

#include "resource.h"
#include "ui_engine.h"

#include <dwmapi.h>

namespace {

constexpr wchar_t kWindowClassName[] = L"QUILLANE_HOST_WINDOW";

// The per-user setting read by ApplySystemTheme; a DWORD of 0 under kLightThemeValue means apps
// use the dark theme.
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";

// The desktop window manager's immersive dark-mode attribute (a 4-byte
// boolean), not named by every SDK.
constexpr DWORD kImmersiveDarkModeAttribute = 20;

// The number of Win32Window objects alive.
int live_window_count = 0;

// The window class, registered on first use for the program's module and
// unregistered when the last window object goes.
class WindowClassRegistration {
public:
    static WindowClassRegistration &Instance()
    {
        // A function-local static, made on the first call and shared by every window object.
        static WindowClassRegistration registration;
        return registration;
    }

    void Register()
    {
        if (registered_)
            return;
        WNDCLASSW window_class {};
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = Win32Window::WindowProcedure;
        window_class.cbClsExtra = 0;
        window_class.cbWndExtra = 0;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // With no background brush the default handling paints no background; the embedded view
        // fills the client area.
        window_class.hbrBackground = nullptr;
        window_class.lpszMenuName = nullptr;
        window_class.lpszClassName = kWindowClassName;
        // A failed registration leaves registered_ false, so the next Create tries again.
        registered_ = RegisterClassW(&window_class) != 0;
    }

    void Unregister()
    {
        // Called from Destroy only once no window object remains.
        UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
        registered_ = false;
    }

private:
    WindowClassRegistration() = default;
    bool registered_ = false;
};

int Scale(unsigned int logical, double scale)
{
    // Multiplies and truncates: at 120 DPI (scale 1.25) an origin of 10 becomes 12 and a width of
    // 1280 becomes 1600.
    return static_cast<int>(logical * scale);
}

// Title bar and frame scale with the DPI where the system offers it.
void EnableFullDpiSupportIfAvailable(HWND window)
{
    // The function is looked up at run time, so the program also runs where User32 lacks it; it is
    // called only while handling WM_NCCREATE.
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI *)(HWND);
    FARPROC address = GetProcAddress(user32, "EnableNonClientDpiScaling");
    if (address)
        reinterpret_cast<EnableNonClientDpiScalingFunction>(reinterpret_cast<void *>(address))(window);
    FreeLibrary(user32);
}

Win32Window *WindowObjectOf(HWND window)
{
    // Null until WM_NCCREATE stores the object, and again after WM_DESTROY clears it.
    return reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

} // namespace

Win32Window::Win32Window()
{
    ++live_window_count;
}

Win32Window::~Win32Window()
{
    // The count drops before Destroy, so the last object's destruction unregisters the class.
    --live_window_count;
    Destroy();
}

const wchar_t *Win32Window::ClassName()
{
    return kWindowClassName;
}

bool Win32Window::Create(const std::wstring &title, const Point &origin, const Size &size)
{
    // A second Create first tears down the earlier window and forgets its child.
    Destroy();
    WindowClassRegistration::Instance().Register();

    const POINT target_point = { static_cast<LONG>(origin.x), static_cast<LONG>(origin.y) };
    // The DPI comes from the monitor nearest the requested origin, so origin and size are logical
    // units on that monitor.
    HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
    // 144 DPI gives scale 1.5: a size of 1280 x 720 becomes 1920 x 1080 pixels.
    const double scale = UiEngineGetDpiForMonitor(monitor) / 96.0;

    // Without WS_VISIBLE the window stays hidden until Show; this is passed as the creation
    // parameter that WM_NCCREATE picks up.
    HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
        Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale), nullptr, nullptr,
        GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    ApplySystemTheme(window);
    // The window already exists here, so overrides can read ClientBounds and embed children.
    return OnWindowCreated();
}

bool Win32Window::Show()
{
    return ShowWindow(window_handle_, SW_SHOWNORMAL) != FALSE;
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // WM_NCCREATE arrives inside CreateWindowExW, before it returns; storing the object and its
    // handle here lets WM_CREATE and all later messages reach HandleMessage. Messages sent before
    // it find no object and get default handling.
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *window_object = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window_object));
        EnableFullDpiSupportIfAvailable(window);
        window_object->window_handle_ = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (Win32Window *window_object = WindowObjectOf(window))
        return window_object->HandleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // The window and this object part here: later messages for the
        // window (WM_NCDESTROY and what destruction still sends) no longer
        // reach the object, which may be gone by then.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        window_handle_ = nullptr;
        // window_handle_ is already null, so Destroy runs OnWindowDestroyed and forgets the child
        // but does not call DestroyWindow on a window that is already going.
        Destroy();
        if (exit_on_close_)
            PostQuitMessage(0);
        return 0;

    case WM_DPICHANGED: {
        // lparam points at the rectangle suggested for the new DPI; without one the message gets
        // default handling.
        auto *suggested = reinterpret_cast<const RECT *>(lparam);
        if (!suggested)
            break;
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }

    case WM_SIZE: {
        RECT bounds = ClientBounds();
        // Keeps the embedded view covering the whole client area.
        if (child_content_)
            MoveWindow(
                child_content_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
        return 0;
    }

    case WM_ACTIVATE:
        // Activation hands the keyboard focus to the embedded view.
        if (child_content_)
            SetFocus(child_content_);
        return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
        // Re-reads the theme setting when the system colours change.
        ApplySystemTheme(window);
        return 0;
    }
    // The window the message is for: this object's handle is already
    // cleared while its window is being destroyed.
    return DefWindowProcW(window, message, wparam, lparam);
}

void Win32Window::Destroy()
{
    // Runs on every call, also when no window exists, so overrides must cope with repeated calls;
    // MainWindow checks for a controller first.
    OnWindowDestroyed();
    if (window_handle_) {
        HWND window = window_handle_;
        // Cleared before DestroyWindow: the WM_DESTROY handler calls Destroy again, and that
        // nested call then skips DestroyWindow.
        window_handle_ = nullptr;
        DestroyWindow(window);
    }
    child_content_ = nullptr;
    // True only in the destructor of the last object, since every live object keeps the count
    // above 0.
    if (live_window_count == 0)
        WindowClassRegistration::Instance().Unregister();
}

RECT Win32Window::ClientBounds() const
{
    RECT bounds {};
    GetClientRect(window_handle_, &bounds);
    return bounds;
}

bool Win32Window::OnWindowCreated()
{
    return true;
}

void Win32Window::OnWindowDestroyed() { }

void Win32Window::EmbedChildView(HWND content)
{
    // Remembered so that WM_SIZE and WM_ACTIVATE can resize and focus it.
    child_content_ = content;
    // Re-parenting makes the view a child of this window; it is then sized to the client area and
    // given the focus.
    SetParent(content, window_handle_);
    RECT bounds = ClientBounds();
    MoveWindow(content, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    SetFocus(content);
}

void Win32Window::ApplySystemTheme(HWND window)
{
    DWORD light_mode = 0;
    DWORD light_mode_size = sizeof(light_mode);
    LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, kThemeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr, &light_mode, &light_mode_size);
    // Without the value the window keeps its current frame theme.
    if (status != ERROR_SUCCESS)
        return;
    // AppsUseLightTheme 1 turns dark mode off and 0 turns it on; the attribute takes a 4-byte
    // BOOL.
    BOOL enable_dark_mode = light_mode == 0;
    DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &enable_dark_mode, sizeof(enable_dark_mode));
}
