// The stand-in application library (data\app.so): its default entry point
// records the arguments it receives, as the bytes that arrived, and whether
// the process has a console that standard output reaches.
#include "standin_record.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iterator>
#include <string>

namespace {

constexpr wchar_t kStartLine[] = L"Quillane application started\r\n";

// Writes the start line to standard output; whether it went to a console.
bool AnnounceStart()
{
    intptr_t handle = _get_osfhandle(_fileno(stdout));
    DWORD written = 0;
    if (handle != -1
        && WriteConsoleW(reinterpret_cast<HANDLE>(handle), kStartLine, static_cast<DWORD>(std::size(kStartLine) - 1),
            &written, nullptr))
        return true;
    std::fputs("Quillane application started\n", stdout);
    std::fflush(stdout);
    return false;
}

} // namespace

// Exported as "main" (app.def).
extern "C" int QuillaneAppMain(int argc, const char **argv)
{
    standin::Record("app-main argc=" + std::to_string(argc));
    for (int i = 0; i < argc; ++i)
        standin::Record("app-arg " + std::to_string(i) + " " + standin::HexBytes(argv[i] ? argv[i] : ""));
    standin::Record(std::string("app-console ") + (GetConsoleWindow() || GetConsoleCP() != 0 ? "yes" : "no"));
    standin::Record(std::string("app-stdout ") + (AnnounceStart() ? "console" : "other"));
    return 0;
}
