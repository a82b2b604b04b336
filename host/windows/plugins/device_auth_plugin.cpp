// Stub of device_auth_plugin.dll, a plugin library loaded with the host.
#include "plugin_entries.h"
#include "plugin_stub.h"

extern "C" __declspec(dllexport) void DeviceAuthPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar)
{
    standin::RecordPluginRegistration("DeviceAuthPlugin", registrar);
}
