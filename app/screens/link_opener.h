#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace quillane::ui {

// Opens outside addresses in the user's browser: the build's portal and
// support site, the stored Home Assistant address, the links of
// notifications. Only http and https addresses with a host are opened; any
// other text opens nothing. The result of the browser start is not looked at.
//
//   LinkOpener::open(notification.links().first());
class LinkOpener {
public:
    using Handler = std::function<void(const QUrl &url)>;

    // True when the address was handed on; false when it was refused.
    static bool open(const QString &address);
    // Replaces what receives the accepted addresses (tests); an empty handler
    // restores the browser.
    static void setHandler(Handler handler);
};

} // namespace quillane::ui
