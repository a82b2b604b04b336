// Stubs of the plugins contained in the host program (the account service's
// document store, authentication and app clients).
#include "plugin_entries.h"
#include "plugin_stub.h"

void DocumentStorePluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar)
{
    standin::RecordPluginRegistration("DocumentStorePlugin", registrar);
}

void AccountAuthPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar)
{
    standin::RecordPluginRegistration("AccountAuthPlugin", registrar);
}

void CloudAppPluginRegisterWithRegistrar(UiEnginePluginRegistrarRef registrar)
{
    standin::RecordPluginRegistration("CloudAppPlugin", registrar);
}
