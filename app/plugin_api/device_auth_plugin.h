#pragma once

#include "plugin.h"

namespace quillane {

// The local (device) authentication plugin: registered, never called.
class DeviceAuthPlugin : public Plugin {
public:
    static constexpr QLatin1String registrationName { "DeviceAuthPlugin" };
    QLatin1String pluginName() const final { return registrationName; }
};

} // namespace quillane
