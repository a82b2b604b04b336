// The host's plugins as stubs: each registration entry records its plugin's
// name and the registration name of the registrar it was given, so that the
// order and the registrars can be checked.
#pragma once

#include "standin_record.h"
#include "ui_engine.h"

#include <string>

namespace standin {

inline void RecordPluginRegistration(const char *plugin, UiEnginePluginRegistrarRef registrar)
{
    Record(std::string("plugin ") + plugin
        + " registrar=" + (registrar ? UiEnginePluginRegistrarGetName(registrar) : "none"));
}

} // namespace standin
