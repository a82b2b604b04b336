// One top-level window of the host, scaled to the DPI of its monitor, with
// an embedded child view kept at the size of the client area and focused,
// and a title bar that follows the user's light or dark app theme.
#pragma once

#include <windows.h>

#include <string>

class Win32Window {
public:
    struct Point {
        unsigned int x;
        unsigned int y;
    };
    struct Size {
        unsigned int width;
        unsigned int height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window, hidden, with origin and size in logical pixels
    // (96 DPI) scaled to the DPI of the monitor that holds the origin.
    // False when no window was made or OnWindowCreated refused.
    bool Create(const std::wstring &title, const Point &origin, const Size &size);

    // Shows the window in its normal state; whether it was visible before.
    bool Show();

    // Destroys the window; the last window object alive also unregisters
    // the window class.
    void Destroy();

    // Destroying the window then posts the quit message (exit code 0).
    void SetExitOnClose(bool exit_on_close) { exit_on_close_ = exit_on_close; }

    HWND GetHandle() const { return window_handle_; }
    RECT ClientBounds() const;

    // Sets the title bar's dark mode from the current user's app theme; an
    // unreadable setting changes nothing.
    static void ApplySystemTheme(HWND window);

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    // The registered class name of these windows.
    static const wchar_t *ClassName();

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // Called once the window exists; false makes Create fail.
    virtual bool OnWindowCreated();
    // Called when the window is destroyed.
    virtual void OnWindowDestroyed();

    // Makes content a child of this window, filling the client area, and
    // gives it the keyboard focus.
    void EmbedChildView(HWND content);

private:
    bool exit_on_close_ = false;
    HWND window_handle_ = nullptr;
    HWND child_content_ = nullptr;
};
