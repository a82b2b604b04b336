#pragma once

#include "plugin.h"

namespace quillane {

// The document database plugin: registered with the others, used by nothing
// in the application.
class DocumentStorePlugin : public Plugin {
public:
    static constexpr QLatin1String registrationName { "DocumentStorePlugin" };
    QLatin1String pluginName() const final { return registrationName; }
};

} // namespace quillane
