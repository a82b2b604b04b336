// The stand-in application library (data\app.so): its default entry point
// records the arguments it receives, as the bytes that arrived, and whether
// the process has a console that standard output reaches.
#include "standin_record.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <string>

namespace {

bool StandardOutputIsConsole()
{
    intptr_t handle = _get_osfhandle(_fileno(stdout));
    DWORD mode = 0;
    return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != FALSE;
}

} // namespace

// Exported as "main" (app.def).
extern "C" int QuillaneAppMain(int argc, const char **argv)
{
    standin::Record("app-main argc=" + std::to_string(argc));
    for (int i = 0; i < argc; ++i)
        standin::Record("app-arg " + std::to_string(i) + " " + standin::HexBytes(argv[i] ? argv[i] : ""));
    standin::Record(std::string("app-console ") + (GetConsoleWindow() || GetConsoleCP() != 0 ? "yes" : "no"));
    standin::Record(std::string("app-stdout ") + (StandardOutputIsConsole() ? "console" : "other"));
    std::fputs("Quillane application started\n", stdout);
    std::fflush(stdout);
    return 0;
}
