#pragma once

#include "ui_engine.h"

// The plugin registration names, in the order RegisterHostPlugins registers
// them.
inline constexpr const char *kHostPluginNames[] = {
    "DocumentStorePlugin",
    "AccountAuthPlugin",
    "CloudAppPlugin",
    "GeolocationPlugin",
    "DeviceAuthPlugin",
    "PermissionPlugin",
    "UrlOpenerPlugin",
};

// Registers the host's seven native plugins with the engine, in that order,
// each with the registrar of its registration name.
void RegisterHostPlugins(UiEngineRef engine);
