#pragma once

#include "plugin_api/plugin_registrar.h"

#include <QString>

namespace quillane::ui {

// Opens outside addresses in the user's browser through the application's URL
// launcher (UrlLauncher and the registered UrlOpenerPlugin): the build's
// portal and support site, the stored Home Assistant address, the links of
// notifications. Only http and https addresses with a host are opened; any
// other text opens nothing. The result of the browser start is not looked at.
//
//   LinkOpener::open(notification.links().first());
class LinkOpener {
public:
    // True when the address was handed to the launcher; false when it was refused.
    static bool open(const QString &address, PluginRegistrar &registrar = PluginRegistrar::instance());
};

} // namespace quillane::ui
