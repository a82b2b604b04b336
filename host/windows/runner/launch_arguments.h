// The process's command-line arguments as the application's entry point
// receives them.
#pragma once

#include <string>
#include <vector>

// The arguments after the program path, in order, each converted with
// ToUtf8; empty when the command line cannot be split.
std::vector<std::string> CollectLaunchArguments();

// The UTF-8 form of a zero-terminated UTF-16 text; the empty text for none,
// for an empty text and for invalid UTF-16 (an unpaired surrogate).
std::string ToUtf8(const wchar_t *utf16);
