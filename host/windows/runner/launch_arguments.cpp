/*
 * Splits the process command line into arguments and converts each from UTF-16 to UTF-8 for the
 * application's entry point.
 */
#include "launch_arguments.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

std::vector<std::string> CollectLaunchArguments()
{
    int count = 0;
    // Index 0 is the program path, so collection starts at 1.
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return {};
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i)
        result.push_back(ToUtf8(arguments[i]));
    // The argument array comes as one block that the caller frees with LocalFree.
    LocalFree(arguments);
    return result;
}

std::string ToUtf8(const wchar_t *utf16)
{
    if (!utf16)
        return {};
    // The input's own length, without the terminator, for both calls: the
    // buffer then holds exactly the converted text.
    size_t input_length = std::wcslen(utf16);
    // An empty text would make the conversion fail, and the API takes an int length, so longer
    // texts are refused.
    if (input_length == 0 || input_length > static_cast<size_t>(INT_MAX))
        return {};
    int length = static_cast<int>(input_length);
    // The first call only measures; with WC_ERR_INVALID_CHARS an unpaired surrogate makes it
    // return 0. For L"é", one unit, it returns 2.
    int target_length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, nullptr, 0, nullptr, nullptr);
    if (target_length <= 0)
        return {};
    std::string utf8(static_cast<size_t>(target_length), '\0');
    int converted = WideCharToMultiByte(
        CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, utf8.data(), target_length, nullptr, nullptr);
    // A second call that writes a different count yields the empty text rather than a partial one.
    if (converted != target_length)
        return {};
    return utf8;
}
