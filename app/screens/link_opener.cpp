/*
 * Checks an address with openableAddress and, if it is accepted, passes the URL to the handler set
 * by setHandler, or to QDesktopServices when no handler is set. A refused address is logged and
 * returns false. The handler lives in one function-local static shared by all calls.
 */
#include "screens/link_opener.h"

#include "screens/account_screen_rules.h"
#include "utils/logging.h"

#include <QDesktopServices>

namespace quillane::ui {

namespace {

LinkOpener::Handler &handler()
{
    static LinkOpener::Handler current;
    return current;
}

} // namespace

bool LinkOpener::open(const QString &address)
{
    const std::optional<QUrl> url = accountscreens::openableAddress(address);
    if (!url) {
        logging::warning(lcUi, QStringLiteral("[Links] Not an http or https address; nothing opened"));
        return false;
    }
    if (handler())
        handler()(*url);
    else
        QDesktopServices::openUrl(*url);
    return true;
}

void LinkOpener::setHandler(Handler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace quillane::ui
