// A test double of dwmapi.dll (loaded in place of wine's, which does
// nothing): it records every window attribute that is set, with its value.
#include "standin_record.h"

#include <windows.h>

#include <cstdio>
#include <string>

extern "C" HRESULT WINAPI QuillaneStubDwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value,
                                                              DWORD value_size)
{
    std::string text = "dwm-attribute " + std::to_string(attribute);
    if (value && value_size == sizeof(BOOL))
        text += " " + std::to_string(*static_cast<const BOOL *>(value));
    else
        text += " size=" + std::to_string(value_size);
    char handle[32];
    std::snprintf(handle, sizeof(handle), " hwnd=%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    standin::Record(text + handle);
    return S_OK;
}
