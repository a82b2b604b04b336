/*
 * Checks each outside address against the schemes its origin allows, then hands it to the
 * UrlOpenerPlugin found in the registrar; both entry points look the plugin up again on every call
 * and refuse before asking it.
 */
#include "url_launcher.h"

#include "plugin_api/url_opener_plugin.h"
#include "utils/logging.h"

namespace quillane {

bool UrlLauncher::isAllowed(const QUrl &url, Origin origin)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // The scheme is compared lowercased, so "HTTPS" passes too; an http or https address with an
    // empty host is refused whatever its origin.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return origin == Origin::ownLink && scheme == QLatin1String("mailto");
}

QCoro::Task<bool> UrlLauncher::canLaunch(QUrl url, Origin origin, PluginRegistrar &registrar)
{
    auto plugin = registrar.find<UrlOpenerPlugin>();
    if (!plugin || !isAllowed(url, origin))
        co_return false;
    co_return co_await plugin->canOpen(url);
}

QCoro::Task<bool> UrlLauncher::launch(QUrl url, Origin origin, PluginRegistrar &registrar)
{
    auto plugin = registrar.find<UrlOpenerPlugin>();
    if (!plugin || !isAllowed(url, origin)) {
        logging::warning(lcUi, QStringLiteral("[UrlLauncher] Refused to open an address with scheme ") + url.scheme());
        co_return false;
    }
    co_return co_await plugin->open(url);
}

} // namespace quillane
