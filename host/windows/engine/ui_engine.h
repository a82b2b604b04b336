// The C interface of the UI engine library (ui_engine.dll) that the Windows
// host starts: an engine made from an engine project, a view controller with
// its child window, plugin registrars and the few calls the host window makes.
//
// This repository builds a stand-in of the engine with exactly this
// interface, so that the host can be built and tested without the engine
// itself; it records what it is asked to do (see recorder/standin_record.h).
#pragma once

#include <windows.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef UI_ENGINE_BUILDING_LIBRARY
#define UI_ENGINE_EXPORT __declspec(dllexport)
#else
#define UI_ENGINE_EXPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The engine's asset folder inside the data folder.
#define UI_ENGINE_ASSETS_FOLDER_NAME L"ui_assets"

typedef struct UiEngineState *UiEngineRef;
typedef struct UiEngineViewControllerState *UiEngineViewControllerRef;
typedef struct UiEngineViewState *UiEngineViewRef;
typedef struct UiEnginePluginRegistrarState *UiEnginePluginRegistrarRef;

// How an engine starts. Relative paths are resolved against the folder of
// the host program.
typedef struct {
    const wchar_t *assets_path;
    const wchar_t *icu_data_path;
    const wchar_t *app_library_path;
    // The application library's entry point; null or empty: "main".
    const char *entrypoint;
    int entrypoint_argc;
    const char **entrypoint_argv;
    // 0 is the engine's default for both.
    int32_t renderer_preference;
    int32_t ui_thread_policy;
} UiEngineProperties;

// An engine, or null when its ICU data file or its asset folder is missing.
UI_ENGINE_EXPORT UiEngineRef UiEngineCreate(const UiEngineProperties *properties);

// Shuts down an engine that no view controller has taken over.
UI_ENGINE_EXPORT void UiEngineDestroy(UiEngineRef engine);

// A view controller of width x height physical pixels. It takes the engine
// over (also when it fails) and runs it: the application library's entry
// point starts. Null when the engine is null or cannot run.
UI_ENGINE_EXPORT UiEngineViewControllerRef UiEngineViewControllerCreate(int width, int height, UiEngineRef engine);

// Shuts the engine and its view down and releases them; a pending next-frame
// callback is dropped without being called.
UI_ENGINE_EXPORT void UiEngineViewControllerDestroy(UiEngineViewControllerRef controller);

UI_ENGINE_EXPORT UiEngineRef UiEngineViewControllerGetEngine(UiEngineViewControllerRef controller);
UI_ENGINE_EXPORT UiEngineViewRef UiEngineViewControllerGetView(UiEngineViewControllerRef controller);

// Produces a frame even when nothing changed.
UI_ENGINE_EXPORT void UiEngineViewControllerForceRedraw(UiEngineViewControllerRef controller);

// Offers a message of the top-level window; true when the engine handled it,
// with its result in *result.
UI_ENGINE_EXPORT bool UiEngineViewControllerHandleTopLevelWindowProc(
    UiEngineViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result);

// The view's child window: it can be re-parented, moved and focused.
UI_ENGINE_EXPORT HWND UiEngineViewGetHwnd(UiEngineViewRef view);

// The registrar for one plugin registration name (the same one for the same
// name); null for a null engine or name.
UI_ENGINE_EXPORT UiEnginePluginRegistrarRef UiEngineGetPluginRegistrar(UiEngineRef engine, const char *plugin_name);

// The registration name a registrar was asked for.
UI_ENGINE_EXPORT const char *UiEnginePluginRegistrarGetName(UiEnginePluginRegistrarRef registrar);

// callback(user_data) runs once, on the thread of the message loop, after the
// next frame the engine produces. A later call replaces an earlier one; a
// null callback clears it.
typedef void (*UiEngineFrameCallback)(void *user_data);
UI_ENGINE_EXPORT void UiEngineSetNextFrameCallback(UiEngineRef engine, UiEngineFrameCallback callback, void *user_data);

// The engine picks up installed or removed fonts.
UI_ENGINE_EXPORT void UiEngineReloadSystemFonts(UiEngineRef engine);

// The DPI of a monitor, 96 for 100 %.
UI_ENGINE_EXPORT UINT UiEngineGetDpiForMonitor(HMONITOR monitor);

// Re-synchronises the engine's output streams with the process's standard
// streams, after they were pointed somewhere else.
UI_ENGINE_EXPORT void UiEngineResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif
