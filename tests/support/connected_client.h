#pragma once

#include "models/app_settings.h"

namespace simhome {
class SimHome;
}

namespace quillane {
class HomeAssistantService;
}

// The Home Assistant configuration of the simulated home: its address and token.
quillane::HomeAssistantConfig configOf(const simhome::SimHome &home);

// Connects the client to the simulated home and waits (at most 5 s) until it
// is authenticated and subscribed to state changes. False when it is not.
bool connectToHome(quillane::HomeAssistantService &client, const simhome::SimHome &home);
