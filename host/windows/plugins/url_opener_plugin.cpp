// Stub of url_opener_plugin.dll, a plugin library loaded with the host.
#include "plugin_entries.h"
#include "plugin_stub.h"

extern "C" __declspec(dllexport) void UrlOpenerPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar)
{
    standin::RecordPluginRegistration("UrlOpenerPlugin", registrar);
}
