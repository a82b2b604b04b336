#include "screens/common/link_opener.h"

#include "rules/account_screen_rules.h"
#include "services/url_launcher.h"
#include "ui/kit/ui_tasks.h"
#include "utils/logging.h"

namespace quillane::ui {

bool LinkOpener::open(const QString &address, PluginRegistrar &registrar)
{
    const std::optional<QUrl> url = accountscreens::openableAddress(address);
    if (!url) {
        logging::warning(lcUi, QStringLiteral("[Links] Not an http or https address; nothing opened"));
        return false;
    }
    // Every address here may have come from a peer: the launcher opens only http and https.
    startDetached(UrlLauncher::launch(*url, UrlLauncher::Origin::peer, registrar));
    return true;
}

} // namespace quillane::ui
