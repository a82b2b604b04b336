// A test double of dwmapi.dll (loaded in place of wine's, which does
// nothing): it records every window attribute that is set, with its value.
#include "standin_record.h"

#include <windows.h>

#include <cstdio>

extern "C" HRESULT WINAPI QuillaneStubDwmSetWindowAttribute(
    HWND window, DWORD attribute, LPCVOID value, DWORD value_size)
{
    char line[96];
    const unsigned long long handle = reinterpret_cast<uintptr_t>(window);
    if (value && value_size == sizeof(BOOL))
        std::snprintf(
            line, sizeof(line), "dwm-attribute %lu %d hwnd=%llx", attribute, *static_cast<const BOOL *>(value), handle);
    else
        std::snprintf(line, sizeof(line), "dwm-attribute %lu size=%lu hwnd=%llx", attribute, value_size, handle);
    standin::Record(line);
    return S_OK;
}
