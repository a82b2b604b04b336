// The Windows host: sets the process up, describes the engine start and runs
// the main window's message loop until the window is closed.
#include "debug_console.h"
#include "engine_project.h"
#include "launch_arguments.h"
#include "main_window.h"

#include <windows.h>

#include <objbase.h>

int APIENTRY wWinMain(_In_ HINSTANCE, _In_opt_ HINSTANCE, _In_ wchar_t *, _In_ int)
{
    // Output goes to the console of the program that started this one, or
    // to a console of its own under a debugger; otherwise there is none.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        OpenDebugConsole();

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project(L"data");
    project.set_entrypoint_arguments(CollectLaunchArguments());

    MainWindow window(project);
    const Win32Window::Point origin { 10, 10 };
    const Win32Window::Size size { 1280, 720 };
    if (!window.Create(L"Quillane", origin, size))
        return EXIT_FAILURE;
    window.SetExitOnClose(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    return EXIT_SUCCESS;
}
