#pragma once

#include "plugin_api/url_opener_plugin.h"

#include <QString>

#include <chrono>

namespace quillane {

// Opens web pages and mail links through QDesktopServices: http, https and
// mailto addresses only; every other scheme is refused, whatever asks.
//
// canOpen: web pages always (the desktop opener takes them); a mail link when
// a handler is registered in the process (QDesktopServices::setUrlHandler) or
// the desktop names a default program for mailto (xdg-mime), asked with a time limit.
class DesktopUrlOpenerPlugin : public UrlOpenerPlugin {
public:
    explicit DesktopUrlOpenerPlugin(std::chrono::milliseconds queryTimeout = std::chrono::milliseconds(3000));

    static bool isOpenable(const QUrl &url);

    QCoro::Task<bool> canOpen(QUrl url) override;
    QCoro::Task<bool> open(QUrl url) override;

private:
    QCoro::Task<bool> hasDefaultProgram(QString scheme);

    std::chrono::milliseconds _queryTimeout;
};

} // namespace quillane
