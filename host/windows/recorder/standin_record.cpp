/*
 * Appends one text line per event to the file named by the environment variable, reading the
 * variable again for every line, and formats raw bytes as hex for those lines. Record opens,
 * appends and closes the file each time, so no handle is held between events.
 */
#include "standin_record.h"

#include <windows.h>

#include <vector>

namespace standin {

namespace {

std::wstring RecordFilePath()
{
    // With a null buffer the call returns the size needed including the terminator: 11 for a
    // 10-character path.
    DWORD length = GetEnvironmentVariableW(kRecordFileVariable, nullptr, 0);
    if (length == 0)
        return {};
    std::vector<wchar_t> buffer(length);
    DWORD written = GetEnvironmentVariableW(kRecordFileVariable, buffer.data(), length);
    // The second call returns the count without the terminator (10 in that example); a value at or
    // above length means the variable grew between the two calls.
    if (written == 0 || written >= length)
        return {};
    return std::wstring(buffer.data(), written);
}

} // namespace

void Record(std::string_view line)
{
    std::wstring path = RecordFilePath();
    if (path.empty())
        return;
    // FILE_APPEND_DATA puts every write at the current end of the file, and OPEN_ALWAYS creates
    // the file on first use.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string text(line);
    text += '\n';
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string HexBytes(std::string_view bytes)
{
    if (bytes.empty())
        return "-";
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Each byte gives two digits, high nibble first: the text "A\n" becomes "410a".
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

} // namespace standin
