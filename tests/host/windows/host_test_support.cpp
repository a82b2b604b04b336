#include "host_test_support.h"

#include "standin_record.h"
#include "win32_window.h"

#include <shellapi.h>

#include <fstream>
#include <sstream>

namespace hosttest {

namespace {

std::wstring TempFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    // GetTempPathW ends its path with a backslash; the loop below strips it so callers can append
    // "\\name". A failed call gives length 0 and an empty path.
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring path(buffer, length);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

std::wstring UniqueName(const wchar_t *prefix)
{
    // The counter keeps two names made in the same process and the same tick apart, for example
    // "standin-1234-5678-1" and "standin-1234-5678-2".
    static unsigned int counter = 0;
    return std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64())
        + L"-" + std::to_wstring(++counter);
}

// Deletes depth-first, with every file and subfolder removed before the folder itself; failures
// are ignored, so locked files can stay behind.
void RemoveTree(const std::wstring &path)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

bool StartsWith(const std::string &text, const std::string &prefix)
{
    // compare returns 0 only when the first prefix.size() characters equal prefix; a shorter text
    // compares unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<std::string> ExpectedPluginRecords()
{
    // The order here is the registration order the plugin test expects, since it compares whole
    // vectors.
    return {
        "plugin DocumentStorePlugin registrar=DocumentStorePlugin",
        "plugin AccountAuthPlugin registrar=AccountAuthPlugin",
        "plugin CloudAppPlugin registrar=CloudAppPlugin",
        "plugin GeolocationPlugin registrar=GeolocationPlugin",
        "plugin DeviceAuthPlugin registrar=DeviceAuthPlugin",
        "plugin PermissionPlugin registrar=PermissionPlugin",
        "plugin UrlOpenerPlugin registrar=UrlOpenerPlugin",
    };
}

std::wstring ProgramFolder()
{
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    std::wstring path(buffer, length);
    // find_last_of accepts either separator, so the file name is cut off whichever one the path
    // uses.
    return path.substr(0, path.find_last_of(L"\\/"));
}

RecordFile::RecordFile()
    : path_(TempFolder() + L"\\" + UniqueName(L"standin-") + L".log")
{
    // Setting it in this process makes every child started afterwards inherit it; only the
    // latest-made RecordFile is named, and destroying any one clears it.
    SetEnvironmentVariableW(standin::kRecordFileVariable, path_.c_str());
}

RecordFile::~RecordFile()
{
    // The variable is cleared before the file is deleted, so later children record nowhere rather
    // than into a stale path.
    SetEnvironmentVariableW(standin::kRecordFileVariable, nullptr);
    DeleteFileW(path_.c_str());
}

std::vector<std::string> RecordFile::Lines() const
{
    std::vector<std::string> lines;
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lines;
    std::string content;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        content.append(chunk, read);
    CloseHandle(file);
    std::istringstream stream(content);
    std::string line;
    // std::getline splits on '\n', and a last line without one is still returned.
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> RecordFile::LinesStartingWith(const std::string &prefix) const
{
    std::vector<std::string> matching;
    for (const std::string &line : Lines()) {
        if (StartsWith(line, prefix))
            matching.push_back(line);
    }
    return matching;
}

bool RecordFile::Contains(const std::string &line) const
{
    for (const std::string &recorded : Lines()) {
        if (recorded == line)
            return true;
    }
    return false;
}

bool RecordFile::HasLineStartingWith(const std::string &prefix) const
{
    return !LinesStartingWith(prefix).empty();
}

bool PumpMessagesUntil(const std::function<bool()> &done, DWORD timeout_ms, std::optional<int> *quit_code)
{
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT does not end the pump: its code is stored (the last one wins) and pumping
            // goes on until done() or the deadline.
            if (message.message == WM_QUIT) {
                if (quit_code)
                    *quit_code = static_cast<int>(message.wParam);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // done() is checked after each full drain, so with a zero timeout the queue is still
        // drained once and done() tested once.
        if (done())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // Sleeps at most 50 ms, waking early when input or a message arrives for this thread.
        MsgWaitForMultipleObjects(
            0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)), QS_ALLINPUT);
    }
}

bool DrainPostedMessages(DWORD timeout_ms)
{
    // Posted messages arrive in order: once this one is here, every earlier
    // one has been dispatched.
    static const UINT sentinel = RegisterWindowMessageW(L"QuillaneHostTest.Sentinel");
    if (!PostThreadMessageW(GetCurrentThreadId(), sentinel, 0, 0))
        return false;
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Only the thread message with no window counts as the sentinel; any other message is
            // dispatched as usual.
            if (message.hwnd == nullptr && message.message == sentinel)
                return true;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return false;
}

ScratchFolder::ScratchFolder()
    : path_(TempFolder() + L"\\" + UniqueName(L"quillane-host-"))
{
    // A failed CreateDirectoryW goes unreported; path() is returned all the same.
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder()
{
    RemoveTree(path_);
}

bool CopyFileTo(const std::wstring &from, const std::wstring &to)
{
    // Passing FALSE for bFailIfExists makes the copy overwrite an existing file.
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

void CopyDataFolder(const std::wstring &folder, const DataFolderParts &parts)
{
    // Only icudtl.dat, app.so and ui_assets\AssetManifest.json are copied; the data folder is
    // always created, even with every part switched off.
    const std::wstring source = ProgramFolder() + L"\\data";
    const std::wstring target = folder + L"\\data";
    CreateDirectoryW(target.c_str(), nullptr);
    if (parts.icu_data)
        CopyFileTo(source + L"\\icudtl.dat", target + L"\\icudtl.dat");
    if (parts.app_library)
        CopyFileTo(source + L"\\app.so", target + L"\\app.so");
    if (parts.assets) {
        CreateDirectoryW((target + L"\\ui_assets").c_str(), nullptr);
        CopyFileTo(source + L"\\ui_assets\\AssetManifest.json", target + L"\\ui_assets\\AssetManifest.json");
    }
}

bool SaveWindowPicture(HWND window, const std::wstring &name)
{
    wchar_t folder[MAX_PATH];
    DWORD folder_length = GetEnvironmentVariableW(L"QUILLANE_SCREENSHOT_DIR", folder, MAX_PATH);
    // GetEnvironmentVariableW returns 0 when the variable is unset and the needed size when it
    // does not fit, so both cases give no picture.
    if (folder_length == 0 || folder_length >= MAX_PATH)
        return false;
    RECT rect {};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A positive height makes a bottom-up DIB, the row order a BMP file stores, so the pixels can
    // be written out as they are.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void *pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch the BitBlt; flushing makes sure the pixels are in the DIB section before they
    // are read.
    GdiFlush();
    // Rows of a 24-bit bitmap are padded to 4 bytes, for example width 101 gives 303 bytes rounded
    // up to 304.
    const DWORD row = static_cast<DWORD>((width * 3 + 3) & ~3);
    const DWORD image_size = row * static_cast<DWORD>(height);
    BITMAPFILEHEADER file_header {};
    file_header.bfType = 0x4d42;
    // A 24-bit image has no colour table, so the pixels start right after the two headers.
    file_header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file_header.bfSize = file_header.bfOffBits + image_size;
    const std::wstring path = std::wstring(folder, folder_length) + L"\\" + name + L".bmp";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool saved = false;
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        saved = WriteFile(file, &file_header, sizeof(file_header), &written, nullptr)
            && WriteFile(file, &info.bmiHeader, sizeof(info.bmiHeader), &written, nullptr)
            && WriteFile(file, pixels, image_size, &written, nullptr);
        CloseHandle(file);
    }
    // The bitmap is deselected from the memory DC before it is deleted.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return saved;
}

HWND FindHostWindow(DWORD process_id)
{
    struct Search {
        DWORD process_id;
        HWND found;
    } search { process_id, nullptr };
    // Walks top-level windows only, stopping at the first of that process whose class is the host
    // window class; returning FALSE ends the enumeration.
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto *search = reinterpret_cast<Search *>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t class_name[64] = {};
            GetClassNameW(window, class_name, static_cast<int>(std::size(class_name)));
            if (owner == search->process_id && std::wstring(class_name) == Win32Window::ClassName()) {
                search->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

// Continues one debug event; false once the debuggee has exited.
bool ContinueDebugEvent(const DEBUG_EVENT &event, DWORD *exit_code)
{
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
    case CREATE_PROCESS_DEBUG_EVENT:
        // The debugger receives file handles in these events and must close them itself.
        if (event.u.CreateProcessInfo.hFile)
            CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
    case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile)
            CloseHandle(event.u.LoadDll.hFile);
        break;
    case EXCEPTION_DEBUG_EVENT:
        // Breakpoints, including the one the loader raises at start, are continued as handled;
        // every other exception is passed back to the debuggee's own handlers.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
            status = DBG_EXCEPTION_NOT_HANDLED;
        break;
    case EXIT_PROCESS_DEBUG_EVENT:
        *exit_code = event.u.ExitProcess.dwExitCode;
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return false;
    }
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    return true;
}

} // namespace

HostResult RunHost(const HostLaunch &launch)
{
    HostResult result;
    const std::wstring program = launch.folder + L"\\quillane.exe";
    // The path is quoted so that spaces in the folder do not split it into arguments.
    std::wstring command_line = L"\"" + program + L"\"";
    if (!launch.arguments.empty())
        command_line += L" " + launch.arguments;
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process {};
    const DWORD flags = launch.under_debugger ? DEBUG_ONLY_THIS_PROCESS : 0;
    // CreateProcessW gets a writable buffer for the command line; the program's folder becomes its
    // working folder. On failure the result reports started = false and nothing else.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
            launch.folder.c_str(), &startup, &process))
        return result;
    result.started = true;

    // Each pass waits about 50 ms for the process or a debug event, then checks the window and the
    // deadline again.
    const ULONGLONG deadline = GetTickCount64() + launch.timeout_ms;
    bool close_posted = false;
    bool running = true;
    while (running) {
        if (!result.window_was_shown) {
            HWND window = FindHostWindow(process.dwProcessId);
            if (window && IsWindowVisible(window)) {
                result.window_was_shown = true;
                // WM_CLOSE is posted at most once, and only when the window has become visible.
                if (launch.close_once_shown && !close_posted)
                    close_posted = PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
            }
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline && !result.timed_out) {
            result.timed_out = true;
            // A killed run exits with 99, and that becomes its exit code.
            TerminateProcess(process.hProcess, 99);
        }
        // After the kill, the loop still collects events for up to 10 seconds so that the exit can
        // be seen, then gives up.
        if (now >= deadline + 10000)
            break;
        if (launch.under_debugger) {
            DEBUG_EVENT event;
            // Debug events reach only the thread that started the debuggee, so RunHost must run on
            // that thread.
            if (WaitForDebugEvent(&event, 50))
                running = ContinueDebugEvent(event, &result.exit_code);
        } else if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            running = false;
        }
    }
    WaitForSingleObject(process.hProcess, 10000);
    if (!launch.under_debugger)
        GetExitCodeProcess(process.hProcess, &result.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

} // namespace hosttest
