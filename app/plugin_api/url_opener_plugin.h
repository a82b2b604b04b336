#pragma once

#include "plugin.h"

#include <QCoroTask>
#include <QUrl>

namespace quillane {

// Opens web pages and mail links with the system's programs.
class UrlOpenerPlugin : public Plugin {
public:
    static constexpr QLatin1String registrationName { "UrlOpenerPlugin" };
    QLatin1String pluginName() const final { return registrationName; }

    // Whether a program for this address exists (false for a scheme the plugin does not open).
    virtual QCoro::Task<bool> canOpen(QUrl url) = 0;
    // Opens the address; false when it was not handed to a program.
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};

} // namespace quillane
