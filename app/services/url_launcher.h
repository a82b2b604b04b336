#pragma once

#include "plugin_api/plugin_registrar.h"

#include <QCoroTask>
#include <QUrl>

namespace quillane {

// The screens' outside links, opened through the registered UrlOpenerPlugin.
// An address the application builds itself (the feedback mail) may be http,
// https or mailto; an address that came from a peer (Home Assistant, the
// customer service) is opened only when it is http or https.
class UrlLauncher {
public:
    enum class Origin { ownLink, peer };

    static bool isAllowed(const QUrl &url, Origin origin);

    // False without a plugin or for a refused address; the plugin's failure is passed on.
    static QCoro::Task<bool> canLaunch(
        QUrl url, Origin origin, PluginRegistrar &registrar = PluginRegistrar::instance());
    static QCoro::Task<bool> launch(QUrl url, Origin origin, PluginRegistrar &registrar = PluginRegistrar::instance());
};

} // namespace quillane
