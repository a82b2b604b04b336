#include "host_test_support.h"
#include "ui_engine.h"
#include "win32_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using hosttest::DrainPostedMessages;
using hosttest::kOrigin;
using hosttest::kSize;
using hosttest::PumpMessagesUntil;
using hosttest::RecordFile;

namespace {

// A Win32Window that records what reaches it and can embed a child view.
class TestWindow : public Win32Window {
public:
    using Win32Window::EmbedChildView;

    LRESULT CallBaseHandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        return Win32Window::HandleMessage(window, message, wparam, lparam);
    }

    std::vector<UINT> messages_after_destroy;
    bool destroyed = false;
    std::function<void(TestWindow &)> on_destroyed;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override
    {
        if (destroyed)
            messages_after_destroy.push_back(message);
        if (message == WM_DESTROY)
            destroyed = true;
        return Win32Window::HandleMessage(window, message, wparam, lparam);
    }

    void OnWindowDestroyed() override
    {
        if (on_destroyed && destroyed)
            std::exchange(on_destroyed, nullptr)(*this);
    }
};

RECT WindowRect(HWND window)
{
    RECT rect {};
    GetWindowRect(window, &rect);
    return rect;
}

HWND CreateContentWindow()
{
    return CreateWindowExW(0, L"STATIC", L"content", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, GetDesktopWindow(), nullptr,
        GetModuleHandleW(nullptr), nullptr);
}

int ExpectedDpi()
{
    const char *dpi = std::getenv("QUILLANE_TEST_DPI");
    return dpi ? std::atoi(dpi) : 96;
}

// ---- scaling to the monitor's DPI (run in prefixes at 96, 120 and 144 DPI)

struct DpiCase {
    int dpi;
    RECT window;
};

constexpr DpiCase kDpiCases[] = {
    { 96, { 10, 10, 10 + 1280, 10 + 720 } },
    { 120, { 12, 12, 12 + 1600, 12 + 900 } },
    { 144, { 15, 15, 15 + 1920, 15 + 1080 } },
};

TEST(DpiScaling, CreatesTheWindowAtTheScaledOriginAndSize)
{
    const int dpi = ExpectedDpi();
    const POINT origin { 10, 10 };
    ASSERT_EQ(static_cast<int>(UiEngineGetDpiForMonitor(MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST))), dpi)
        << "the wine prefix is not at the DPI the test was started for";
    const DpiCase *expected = nullptr;
    for (const DpiCase &row : kDpiCases) {
        if (row.dpi == dpi)
            expected = &row;
    }
    ASSERT_NE(expected, nullptr) << "no expected size for " << dpi << " DPI";

    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    RECT rect = WindowRect(window.GetHandle());
    EXPECT_EQ(rect.left, expected->window.left);
    EXPECT_EQ(rect.top, expected->window.top);
    EXPECT_EQ(rect.right - rect.left, expected->window.right - expected->window.left);
    EXPECT_EQ(rect.bottom - rect.top, expected->window.bottom - expected->window.top);
    EXPECT_FALSE(IsWindowVisible(window.GetHandle())) << "created hidden";
}

// ---- the window's messages

TEST(Win32WindowMessages, DpiChangeMovesTheWindowToTheSuggestedRectangle)
{
    const RECT suggestions[] = { { 100, 120, 1700, 1020 }, { 0, 0, 640, 360 }, { 40, 30, 2000, 1200 } };
    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    for (const RECT &suggested : suggestions) {
        RECT message_rect = suggested;
        EXPECT_EQ(SendMessageW(
                      window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&message_rect)),
            0);
        RECT rect = WindowRect(window.GetHandle());
        EXPECT_EQ(rect.left, suggested.left);
        EXPECT_EQ(rect.top, suggested.top);
        EXPECT_EQ(rect.right, suggested.right);
        EXPECT_EQ(rect.bottom, suggested.bottom);
    }
}

TEST(Win32WindowMessages, ChildViewFillsTheClientAreaAfterEveryResize)
{
    const SIZE sizes[] = { { 800, 600 }, { 1500, 1000 }, { 320, 200 } };
    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    HWND content = CreateContentWindow();
    ASSERT_NE(content, nullptr);
    window.EmbedChildView(content);
    EXPECT_EQ(GetParent(content), window.GetHandle());
    for (const SIZE &size : sizes) {
        SetWindowPos(window.GetHandle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        RECT client = window.ClientBounds();
        RECT child {};
        GetWindowRect(content, &child);
        MapWindowPoints(HWND_DESKTOP, window.GetHandle(), reinterpret_cast<POINT *>(&child), 2);
        EXPECT_EQ(child.left, 0);
        EXPECT_EQ(child.top, 0);
        EXPECT_EQ(child.right, client.right) << "at " << size.cx << "x" << size.cy;
        EXPECT_EQ(child.bottom, client.bottom) << "at " << size.cx << "x" << size.cy;
    }
}

TEST(Win32WindowMessages, ActivationGivesTheChildViewTheFocus)
{
    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    HWND content = CreateContentWindow();
    window.EmbedChildView(content);
    window.Show();
    EXPECT_EQ(GetFocus(), content) << "embedding focuses the view";
    for (WPARAM state : { WA_ACTIVE, WA_CLICKACTIVE, WA_INACTIVE }) {
        SetFocus(window.GetHandle());
        ASSERT_EQ(GetFocus(), window.GetHandle());
        SendMessageW(window.GetHandle(), WM_ACTIVATE, state, 0);
        EXPECT_EQ(GetFocus(), content) << "activation state " << state;
    }
}

TEST(Win32WindowMessages, ShowReportsWhetherTheWindowWasVisible)
{
    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    EXPECT_FALSE(window.Show());
    EXPECT_TRUE(IsWindowVisible(window.GetHandle()));
    EXPECT_FALSE(IsIconic(window.GetHandle()));
    EXPECT_FALSE(IsZoomed(window.GetHandle()));
    EXPECT_TRUE(window.Show());
}

TEST(Win32WindowMessages, ClosingPostsTheQuitMessageOnlyWithExitOnClose)
{
    for (bool exit_on_close : { true, false }) {
        TestWindow window;
        ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
        window.SetExitOnClose(exit_on_close);
        PostMessageW(window.GetHandle(), WM_CLOSE, 0, 0);
        std::optional<int> quit_code;
        ASSERT_TRUE(PumpMessagesUntil([&] { return window.GetHandle() == nullptr; }, 15000, &quit_code));
        ASSERT_TRUE(DrainPostedMessages());
        if (exit_on_close) {
            ASSERT_TRUE(quit_code.has_value());
            EXPECT_EQ(*quit_code, 0);
        } else {
            EXPECT_FALSE(quit_code.has_value());
        }
    }
}

TEST(Win32WindowMessages, NoMessageReachesTheObjectAfterItsWindowIsDestroyed)
{
    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    HWND handle = window.GetHandle();
    DestroyWindow(handle);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_TRUE(window.destroyed);
    EXPECT_EQ(window.GetHandle(), nullptr);
    EXPECT_TRUE(window.messages_after_destroy.empty())
        << "first late message: " << (window.messages_after_destroy.empty() ? 0 : window.messages_after_destroy[0]);
}

TEST(Win32WindowMessages, DefaultHandlingUsesTheWindowOfTheMessageOnceTheHandleIsCleared)
{
    TestWindow window;
    std::wstring text_while_destroyed;
    window.on_destroyed = [&](TestWindow &self) {
        // The object's handle is cleared here while the window still exists.
        HWND handle = FindWindowW(Win32Window::ClassName(), L"Quillane");
        ASSERT_EQ(self.GetHandle(), nullptr);
        ASSERT_NE(handle, nullptr);
        self.CallBaseHandleMessage(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"closing"));
        wchar_t text[32] = {};
        GetWindowTextW(handle, text, 32);
        text_while_destroyed = text;
    };
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    DestroyWindow(window.GetHandle());
    EXPECT_EQ(text_while_destroyed, L"closing");
}

TEST(Win32WindowClass, StaysRegisteredWhileAWindowObjectLives)
{
    WNDCLASSEXW info {};
    info.cbSize = sizeof(info);
    {
        TestWindow first;
        ASSERT_TRUE(first.Create(L"Quillane", kOrigin, kSize));
        {
            TestWindow second;
            ASSERT_TRUE(second.Create(L"Second", kOrigin, kSize));
            EXPECT_NE(GetClassLongPtrW(second.GetHandle(), GCLP_HICON), 0) << "the program's icon 101";
            EXPECT_EQ(GetClassLongPtrW(second.GetHandle(), GCLP_HBRBACKGROUND), 0);
            EXPECT_EQ(GetClassLongW(second.GetHandle(), GCL_STYLE) & (CS_HREDRAW | CS_VREDRAW),
                static_cast<DWORD>(CS_HREDRAW | CS_VREDRAW));
        }
        EXPECT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::ClassName(), &info));
        first.Destroy();
        EXPECT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::ClassName(), &info))
            << "the object still lives";
        ASSERT_TRUE(first.Create(L"Again", kOrigin, kSize)) << "the class is registered again on demand";
    }
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::ClassName(), &info));
    TestWindow later;
    EXPECT_TRUE(later.Create(L"Quillane", kOrigin, kSize));
}

TEST(Win32WindowClass, CreatingAgainReplacesTheWindow)
{
    TestWindow window;
    ASSERT_TRUE(window.Create(L"First", kOrigin, kSize));
    HWND first = window.GetHandle();
    ASSERT_TRUE(window.Create(L"Second", kOrigin, kSize));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(window.GetHandle()));
}

// ---- the title bar and the app theme

constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kThemeValue[] = L"AppsUseLightTheme";

// Sets the user's app theme value for the test and puts the old one back.
class ThemeSetting {
public:
    ThemeSetting()
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
        DWORD size = sizeof(saved_);
        had_value_ = RegQueryValueExW(key_, kThemeValue, nullptr, &saved_type_, saved_, &size) == ERROR_SUCCESS;
        saved_size_ = size;
    }
    ~ThemeSetting()
    {
        if (had_value_)
            RegSetValueExW(key_, kThemeValue, 0, saved_type_, saved_, saved_size_);
        else
            Remove();
        RegCloseKey(key_);
    }
    void SetNumber(DWORD value)
    {
        RegSetValueExW(key_, kThemeValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    }
    void SetText(const wchar_t *text)
    {
        RegSetValueExW(key_, kThemeValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
            static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }
    void Remove() { RegDeleteValueW(key_, kThemeValue); }

private:
    HKEY key_ = nullptr;
    bool had_value_ = false;
    DWORD saved_type_ = 0;
    BYTE saved_[256] {};
    DWORD saved_size_ = 0;
};

std::string HandleText(HWND window)
{
    char text[32];
    std::snprintf(
        text, sizeof(text), "hwnd=%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

std::vector<std::string> DarkModeCalls(const RecordFile &record)
{
    return record.LinesStartingWith("dwm-attribute");
}

// One call setting the dark-mode attribute of window, or none.
std::vector<std::string> ExpectedDarkModeCalls(std::optional<int> dark_mode, HWND window)
{
    if (!dark_mode)
        return {};
    return { "dwm-attribute 20 " + std::to_string(*dark_mode) + " " + HandleText(window) };
}

enum class ThemeValue { Dark, Light, OtherNumber, Missing, Text };

void Apply(ThemeSetting &setting, ThemeValue value)
{
    switch (value) {
    case ThemeValue::Dark:
        setting.SetNumber(0);
        break;
    case ThemeValue::Light:
        setting.SetNumber(1);
        break;
    case ThemeValue::OtherNumber:
        setting.SetNumber(7);
        break;
    case ThemeValue::Missing:
        setting.Remove();
        break;
    case ThemeValue::Text:
        setting.SetText(L"0");
        break;
    }
}

struct ThemeCase {
    const char *name;
    ThemeValue value;
    // The dark-mode attribute set, or none when the title bar stays unchanged.
    std::optional<int> dark_mode;
};

class TitleBarTheme : public testing::TestWithParam<ThemeCase> { };

TEST_P(TitleBarTheme, FollowsTheAppThemeWhenCreated)
{
    RecordFile record;
    ThemeSetting setting;
    Apply(setting, GetParam().value);
    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    EXPECT_EQ(DarkModeCalls(record), ExpectedDarkModeCalls(GetParam().dark_mode, window.GetHandle()));
}

TEST_P(TitleBarTheme, FollowsTheAppThemeWhenTheColourisationChanges)
{
    ThemeSetting setting;
    setting.SetNumber(1);
    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    RecordFile record;
    Apply(setting, GetParam().value);
    EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
    EXPECT_EQ(DarkModeCalls(record), ExpectedDarkModeCalls(GetParam().dark_mode, window.GetHandle()));
}

INSTANTIATE_TEST_SUITE_P(AppThemeValues, TitleBarTheme,
    testing::Values(ThemeCase { "dark", ThemeValue::Dark, 1 }, ThemeCase { "light", ThemeValue::Light, 0 },
        ThemeCase { "other_number_is_light", ThemeValue::OtherNumber, 0 },
        ThemeCase { "missing_leaves_it", ThemeValue::Missing, std::nullopt },
        ThemeCase { "text_leaves_it", ThemeValue::Text, std::nullopt }),
    [](const testing::TestParamInfo<ThemeCase> &info) { return std::string(info.param.name); });

TEST(TitleBarTheme, TurnsDarkAndBackWithoutARestart)
{
    ThemeSetting setting;
    setting.SetNumber(1);
    RecordFile record;
    TestWindow window;
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    setting.SetNumber(0);
    SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    setting.SetNumber(1);
    SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    const std::string handle = HandleText(window.GetHandle());
    EXPECT_EQ(DarkModeCalls(record),
        (std::vector<std::string> {
            "dwm-attribute 20 0 " + handle, "dwm-attribute 20 1 " + handle, "dwm-attribute 20 0 " + handle }));
}

} // namespace
