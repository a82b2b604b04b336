#pragma once

#include "plugin.h"

#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace quillane {

// Holds the native plugins of a process by interface. The host fills it at
// start (registerHostPlugins); the application looks plugins up by their
// interface and never sees the implementations. Tests make their own
// registrar, or reset the process one, and register fakes.
//
// A name is taken once: a second registration under the same name is refused,
// and so is a plugin whose name is not one of pluginRegistrationOrder.
class PluginRegistrar {
public:
    PluginRegistrar() = default;
    PluginRegistrar(const PluginRegistrar &) = delete;
    PluginRegistrar &operator=(const PluginRegistrar &) = delete;

    // The registrar of this process; it lives until the process ends.
    static PluginRegistrar &instance();
    // Drops every plugin of the process registrar (for tests).
    static void resetInstance();

    // Registers the plugin under its interface's registration name. False,
    // with a log line, when the plugin is null, the name is unknown or already taken.
    bool registerPlugin(std::shared_ptr<Plugin> plugin);

    // The plugin registered for this interface, or nullptr.
    template <typename Interface> std::shared_ptr<Interface> find() const
    {
        return std::dynamic_pointer_cast<Interface>(find(Interface::registrationName));
    }
    std::shared_ptr<Plugin> find(QLatin1String name) const;

    bool contains(QLatin1String name) const { return find(name) != nullptr; }
    // The names registered so far, in the order of registration.
    QStringList registeredNames() const;
    void clear() { _plugins.clear(); }

private:
    std::vector<std::pair<QString, std::shared_ptr<Plugin>>> _plugins;
};

} // namespace quillane
