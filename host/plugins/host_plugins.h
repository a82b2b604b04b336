#pragma once

#include "firebase_auth_plugin.h"
#include "plugin_api/plugin_registrar.h"
#include "qt_geolocation_plugin.h"
#include "services/credential_store.h"

#include <QStringList>

#include <memory>

namespace quillane {

// What the host's plugins are built with.
struct HostPluginOptions {
    // Where the authentication client keeps its refresh token; none: the
    // system's credential store (service "Quillane"), with the marks of
    // sign-outs it could not complete in the application's preferences
    // (unless auth.removalMarks names another store).
    std::shared_ptr<CredentialStore> credentials;
    // The Firebase Authentication addresses and limits.
    FirebaseAuthConfig auth;
    // Where the geolocation plugin gets its position sources; none: the
    // system's default source.
    PositionSourceFactory positionSources;
};

// Registers the host's native plugins that exist, in pluginRegistrationOrder:
// DocumentStorePlugin, AccountAuthPlugin, CloudAppPlugin, GeolocationPlugin,
// DeviceAuthPlugin, PermissionPlugin and UrlOpenerPlugin. The CloudAppPlugin's authentication client is the registered
// AccountAuthPlugin; the PermissionPlugin answers from the GeolocationPlugin's
// position sources. Returns the names registered; a name the registrar holds
// already is refused and left out.
QStringList registerHostPlugins(PluginRegistrar &registrar, HostPluginOptions options = HostPluginOptions());

} // namespace quillane
