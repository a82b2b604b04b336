/*
 * Pairs each registration entry with the name at the same index in kHostPluginNames and calls it
 * with that name's registrar, in table order.
 */
#include "host_plugins.h"

#include "plugin_entries.h"

#include <iterator>

namespace {

using RegistrationEntry = void (*)(UiEnginePluginRegistrarRef);

constexpr RegistrationEntry kRegistrationEntries[] = {
    DocumentStorePluginRegisterWithRegistrar,
    AccountAuthPluginRegisterWithRegistrar,
    CloudAppPluginRegisterWithRegistrar,
    GeolocationPluginRegisterWithRegistrar,
    DeviceAuthPluginRegisterWithRegistrar,
    PermissionPluginRegisterWithRegistrar,
    UrlOpenerPluginRegisterWithRegistrar,
};

// Keeps both tables the same length so every entry has a name; reordering one without the other
// would hand a plugin another plugin's registrar.
static_assert(std::size(kRegistrationEntries) == std::size(kHostPluginNames));

} // namespace

void RegisterHostPlugins(UiEngineRef engine)
{
    // For i = 3 the geolocation entry receives the registrar of "GeolocationPlugin".
    for (size_t i = 0; i < std::size(kRegistrationEntries); ++i)
        kRegistrationEntries[i](UiEngineGetPluginRegistrar(engine, kHostPluginNames[i]));
}
