#pragma once

// Gives the process a console of its own and points standard output and
// standard error at it; without a console, nothing changes.
void OpenDebugConsole();
