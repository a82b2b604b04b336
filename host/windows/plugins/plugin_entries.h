// The registration entries of the host's seven native plugins. Each takes the
// plugin registrar and nothing else. The first three are exports of the host
// program itself; the other four lie in plugin libraries loaded with it.
#pragma once

#include "ui_engine.h"

#define QUILLANE_PLUGIN_ENTRY extern "C" __declspec(dllexport)

QUILLANE_PLUGIN_ENTRY void DocumentStorePluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar);
QUILLANE_PLUGIN_ENTRY void AccountAuthPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar);
QUILLANE_PLUGIN_ENTRY void CloudAppPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar);

// geolocation_plugin.dll, device_auth_plugin.dll, permission_plugin.dll, url_opener_plugin.dll
extern "C" void GeolocationPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar);
extern "C" void DeviceAuthPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar);
extern "C" void PermissionPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar);
extern "C" void UrlOpenerPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar);
