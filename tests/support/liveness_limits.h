#pragma once

#include "services/home_assistant_service.h"

#include <chrono>

// Home Assistant client limits for the tests of a channel's liveness: the
// authentication limit, the pings and their pong limit made short; requests
// end within 2 s.
inline quillane::HomeAssistantService::Limits quickLiveness()
{
    using namespace std::chrono_literals;
    quillane::HomeAssistantService::Limits limits;
    limits.commandTimeout = 2000ms;
    limits.requestTimeout = 2000ms;
    limits.statesTimeout = 2000ms;
    limits.liveness.authTimeout = 300ms;
    limits.liveness.pingInterval = 200ms;
    limits.liveness.pongTimeout = 1000ms;
    return limits;
}
