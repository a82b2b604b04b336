/*
 * Holds the process's plugins as (name, plugin) pairs in registration order. registerPlugin checks
 * for null, for a known name and for a free name before appending, and lookups scan by name.
 */
#include "plugin_registrar.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPlugins, "quillane.plugins")

namespace quillane {

PluginRegistrar &PluginRegistrar::instance()
{
    // Never destroyed: plugins may hold Qt objects that must not outlive the
    // application object, and nothing needs them after the process ends.
    static PluginRegistrar *registrar = new PluginRegistrar;
    return *registrar;
}

void PluginRegistrar::resetInstance()
{
    // Clears the single registrar instead of replacing it, so references taken from instance()
    // stay valid.
    instance().clear();
}

bool PluginRegistrar::registerPlugin(std::shared_ptr<Plugin> plugin)
{
    if (!plugin) {
        qCWarning(lcPlugins).noquote() << QStringLiteral("Plugin registration refused: no plugin");
        return false;
    }
    const QLatin1String name = plugin->pluginName();
    // Only membership is checked; plugins may register in any order.
    if (std::find(pluginRegistrationOrder.begin(), pluginRegistrationOrder.end(), name)
        == pluginRegistrationOrder.end()) {
        qCWarning(lcPlugins).noquote() << QStringLiteral("Plugin registration refused: unknown name ") + name;
        return false;
    }
    // The first registration under a name is kept and the later one is refused.
    if (contains(name)) {
        qCWarning(lcPlugins).noquote() << QStringLiteral("Plugin registration refused: ") + name
                + QStringLiteral(" is already registered");
        return false;
    }
    _plugins.emplace_back(QString(name), std::move(plugin));
    return true;
}

// A linear scan: names are unique and must be among the seven known ones, so there are at most
// seven entries.
std::shared_ptr<Plugin> PluginRegistrar::find(QLatin1String name) const
{
    for (const auto &[registered, plugin] : _plugins) {
        if (registered == name)
            return plugin;
    }
    return nullptr;
}

QStringList PluginRegistrar::registeredNames() const
{
    QStringList names;
    for (const auto &entry : _plugins)
        names << entry.first;
    return names;
}

} // namespace quillane
