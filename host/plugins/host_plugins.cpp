/*
 * Builds the host's native plugins and hands them to a PluginRegistrar in pluginRegistrationOrder.
 * FirebaseAuthPlugin is built once and shared: it fills the AccountAuthPlugin slot and is the
 * client FirebaseAppPlugin receives. One QtGeolocationPlugin is likewise shared by the geolocation
 * slot and DesktopPermissionPlugin. The plugins are first collected in a map keyed by registration
 * name. That map is then walked in the fixed order, and the result lists only the names the
 * registrar accepted.
 */
#include "host_plugins.h"

#include "desktop_url_opener_plugin.h"
#include "firebase_app_plugin.h"
#include "plugin_api/device_auth_plugin.h"
#include "plugin_api/document_store_plugin.h"
#include "services/preferences_store.h"

#include <map>

namespace quillane {
namespace {

// The document database: registered, and nothing in the application uses it.
class HostDocumentStorePlugin : public DocumentStorePlugin { };

// The device (local) authentication: registered, never called.
class HostDeviceAuthPlugin : public DeviceAuthPlugin { };

} // namespace

QStringList registerHostPlugins(PluginRegistrar &registrar, HostPluginOptions options)
{
    // Only a missing credential store brings in the keychain store and the default removal-mark
    // store; a caller's own store leaves options.auth.removalMarks exactly as the caller set it.
    std::shared_ptr<CredentialStore> credentials = options.credentials;
    if (!credentials) {
        credentials = std::make_shared<KeychainCredentialStore>();
        // A sign-out the system's keyring could not complete is marked in the application's preferences.
        if (!options.auth.removalMarks)
            options.auth.removalMarks = &PreferencesStore::shared();
    }
    auto auth = std::make_shared<FirebaseAuthPlugin>(std::move(credentials), std::move(options.auth));

    // std::map::emplace keeps the first entry for a key, so two plugins sharing a registration
    // name would leave only the earlier one.
    std::map<QString, std::shared_ptr<Plugin>> plugins;
    plugins.emplace(DocumentStorePlugin::registrationName, std::make_shared<HostDocumentStorePlugin>());
    plugins.emplace(AccountAuthPlugin::registrationName, auth);
    plugins.emplace(CloudAppPlugin::registrationName, std::make_shared<FirebaseAppPlugin>(auth));
    plugins.emplace(DeviceAuthPlugin::registrationName, std::make_shared<HostDeviceAuthPlugin>());
    // An empty PositionSourceFactory (a default-constructed std::function) falls back to the
    // system's default source.
    auto geolocation = std::make_shared<QtGeolocationPlugin>(
        options.positionSources ? std::move(options.positionSources) : systemPositionSources());
    plugins.emplace(GeolocationPlugin::registrationName, geolocation);
    plugins.emplace(PermissionPlugin::registrationName, std::make_shared<DesktopPermissionPlugin>(geolocation));
    plugins.emplace(UrlOpenerPlugin::registrationName, std::make_shared<DesktopUrlOpenerPlugin>());

    QStringList registered;
    // The order comes from pluginRegistrationOrder, not from the map; a name there without a map
    // entry is skipped, and a map entry whose name is not listed is never registered.
    for (const QLatin1String name : pluginRegistrationOrder) {
        const auto plugin = plugins.find(QString(name));
        if (plugin != plugins.end() && registrar.registerPlugin(plugin->second))
            registered << QString(name);
    }
    return registered;
}

} // namespace quillane
