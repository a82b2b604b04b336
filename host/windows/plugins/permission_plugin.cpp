// Stub of permission_plugin.dll, a plugin library loaded with the host.
#include "plugin_entries.h"
#include "plugin_stub.h"

extern "C" __declspec(dllexport) void PermissionPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar)
{
    standin::RecordPluginRegistration("PermissionPlugin", registrar);
}
