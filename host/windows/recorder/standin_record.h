// What the stand-in engine, the stand-in application library, the plugin
// stubs and the test doubles did, one line per event, appended to the file
// that the environment variable QUILLANE_STANDIN_LOG names (nothing is
// written when it is not set). Each line is written whole with one call, so
// the lines of several processes never mix.
#pragma once

#include <string>
#include <string_view>

namespace standin {

inline constexpr wchar_t kRecordFileVariable[] = L"QUILLANE_STANDIN_LOG";

void Record(std::string_view line);

// The bytes of a text as lower-case hex digits ("-" for the empty text), so
// that a record line shows exactly what arrived.
std::string HexBytes(std::string_view bytes);

} // namespace standin
