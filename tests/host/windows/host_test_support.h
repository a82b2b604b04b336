// Helpers of the Windows host tests: the record file of the stand-ins, a
// bounded message pump, scratch folders and a launcher for the host program.
#pragma once

#include "win32_window.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hosttest {

// The main window's origin and size, as the host program asks for them.
inline constexpr Win32Window::Point kOrigin { 10, 10 };
inline constexpr Win32Window::Size kSize { 1280, 720 };

// What the plugin stubs record when the seven plugins are registered in
// their order, each with the registrar of its own name.
std::vector<std::string> ExpectedPluginRecords();

// The folder of this test program (where the host program and the data
// folder lie too).
std::wstring ProgramFolder();

// Points the stand-ins' record file at a fresh file for as long as it lives;
// child processes inherit it.
class RecordFile {
public:
    RecordFile();
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    std::vector<std::string> Lines() const;
    // The lines that start with prefix, in order.
    std::vector<std::string> LinesStartingWith(const std::string &prefix) const;
    bool Contains(const std::string &line) const;
    bool HasLineStartingWith(const std::string &prefix) const;

private:
    std::wstring path_;
};

// Dispatches this thread's messages until done() holds or timeout_ms passed;
// whether done() held. A quit message is kept in *quit_code when given.
bool PumpMessagesUntil(
    const std::function<bool()> &done, DWORD timeout_ms = 15000, std::optional<int> *quit_code = nullptr);

// Dispatches every message posted to this thread's windows so far.
bool DrainPostedMessages(DWORD timeout_ms = 15000);

// A new empty folder in the temporary folder, removed with what it holds
// when this object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::wstring &path() const { return path_; }

private:
    std::wstring path_;
};

bool CopyFileTo(const std::wstring &from, const std::wstring &to);

// Which parts of the data folder a copy holds.
struct DataFolderParts {
    bool icu_data = true;
    bool assets = true;
    bool app_library = true;
};

// Copies the data folder beside this program into folder\data, with the
// parts asked for.
void CopyDataFolder(const std::wstring &folder, const DataFolderParts &parts);

// Saves what the screen shows of a window (frame included) as a 24-bit BMP
// file in the folder that QUILLANE_SCREENSHOT_DIR names, if it is set.
bool SaveWindowPicture(HWND window, const std::wstring &name);

// The top-level host window of a process, or null.
HWND FindHostWindow(DWORD process_id);

struct HostLaunch {
    std::wstring folder; // where quillane.exe lies
    std::wstring arguments; // after the program path
    bool under_debugger = false; // started as a debuggee of this thread
    bool close_once_shown = true; // posts WM_CLOSE once the window shows
    DWORD timeout_ms = 40000;
};

struct HostResult {
    bool started = false;
    bool timed_out = false;
    bool window_was_shown = false;
    DWORD exit_code = 0;
};

// Runs the host program to its end (killing it after timeout_ms).
HostResult RunHost(const HostLaunch &launch);

} // namespace hosttest
