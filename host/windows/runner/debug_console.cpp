/*
 * Gives a debugged process a console of its own, reopens standard output and error on it, then
 * brings the C++ streams and the engine's streams into line.
 */
#include "debug_console.h"

#include "ui_engine.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

void OpenDebugConsole()
{
    // Fails when the process already has a console; nothing is then redirected.
    if (!AllocConsole())
        return;
    FILE *stream = nullptr;
    if (_wfreopen_s(&stream, L"CONOUT$", L"w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (_wfreopen_s(&stream, L"CONOUT$", L"w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    UiEngineResyncOutputStreams();
}
