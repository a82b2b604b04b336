// The host program (quillane.exe) as a user starts it: its arguments, its
// exit codes, its console and its resources.
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <winver.h>

using hosttest::HostLaunch;
using hosttest::HostResult;
using hosttest::RecordFile;
using hosttest::RunHost;
using hosttest::ScratchFolder;

namespace {

std::wstring ProgramPath()
{
    // The host program is always taken from this test program's own folder, so a fresh copy
    // elsewhere needs InstallProgram.
    return hosttest::ProgramFolder() + L"\\quillane.exe";
}

// Keeps the last space-separated field of each "app-arg " record, in record order, which the cases
// compare against hex strings of the UTF-8 bytes of each argument.
std::vector<std::string> ReceivedArguments(const RecordFile &record)
{
    std::vector<std::string> arguments;
    for (const std::string &line : record.LinesStartingWith("app-arg "))
        arguments.push_back(line.substr(line.rfind(' ') + 1));
    return arguments;
}

// ---- arguments

struct ArgumentsCase {
    const char *name;
    const wchar_t *command_line;
    std::vector<std::string> received_hex;
};

class HostProgramArguments : public testing::TestWithParam<ArgumentsCase> { };

TEST_P(HostProgramArguments, ReachTheApplicationInOrderAsUtf8)
{
    RecordFile record;
    HostLaunch launch;
    launch.folder = hosttest::ProgramFolder();
    launch.arguments = GetParam().command_line;
    // RunHost posts WM_CLOSE once the window shows, so a normal run ends with exit code 0 well
    // before the timeout.
    HostResult result = RunHost(launch);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.window_was_shown);
    EXPECT_EQ(result.exit_code, 0u) << "closing the window ends the program normally";
    // The recorded argc must equal the number of expected arguments, so the case "none" expects
    // "app-main argc=0": the program path itself is not counted.
    EXPECT_EQ(record.LinesStartingWith("app-main"),
        (std::vector<std::string> { "app-main argc=" + std::to_string(GetParam().received_hex.size()) }));
    EXPECT_EQ(ReceivedArguments(record), GetParam().received_hex);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, HostProgramArguments,
    testing::Values(ArgumentsCase { "none", L"", {} }, ArgumentsCase { "three", L"a b c", { "61", "62", "63" } },
        ArgumentsCase { "non_ascii_letter", L"\u00e9t\u00e9", { "c3a974c3a9" } },
        ArgumentsCase { "unpaired_surrogate", L"\xD800", { "-" } },
        ArgumentsCase { "unpaired_surrogate_among_others", L"a \xDC01x b", { "61", "-", "62" } },
        ArgumentsCase { "quoted_with_space", L"\"x y\" \u65e5", { "782079", "e697a5" } }),
    [](const testing::TestParamInfo<ArgumentsCase> &info) { return std::string(info.param.name); });

TEST(HostProgramPlugins, RegistersTheSevenPluginsInOrder)
{
    RecordFile record;
    HostLaunch launch;
    launch.folder = hosttest::ProgramFolder();
    ASSERT_EQ(RunHost(launch).exit_code, 0u);
    // The plugin records are compared as a whole vector, so both the set of plugins and their
    // order must match.
    EXPECT_EQ(record.LinesStartingWith("plugin "), hosttest::ExpectedPluginRecords());
    // Exactly one "frame 1" record is expected, and it reports root-visible=0.
    EXPECT_EQ(record.LinesStartingWith("frame 1"), (std::vector<std::string> { "frame 1 root-visible=0" }));
}

// ---- exit codes

// A copy of the installed program in a folder of its own, with the data
// folder parts asked for (none: no data folder at all).
void InstallProgram(const std::wstring &folder, const std::optional<hosttest::DataFolderParts> &parts)
{
    // Only the program and every .dll beside it are copied; the data folder is added afterwards,
    // part by part.
    const std::wstring source = hosttest::ProgramFolder();
    ASSERT_TRUE(hosttest::CopyFileTo(ProgramPath(), folder + L"\\quillane.exe"));
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((source + L"\\*.dll").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        ASSERT_TRUE(hosttest::CopyFileTo(source + L"\\" + entry.cFileName, folder + L"\\" + entry.cFileName));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    // std::nullopt leaves the copy with no data folder at all, which the "no_data_folder" case
    // relies on.
    if (parts)
        hosttest::CopyDataFolder(folder, *parts);
}

struct ExitCase {
    const char *name;
    std::optional<hosttest::DataFolderParts> parts;
    DWORD exit_code;
};

class HostProgramExit : public testing::TestWithParam<ExitCase> { };

TEST_P(HostProgramExit, GivesTheExitCodeAndShowsNoWindowOnFailure)
{
    RecordFile record;
    ScratchFolder folder;
    InstallProgram(folder.path(), GetParam().parts);
    HostLaunch launch;
    launch.folder = folder.path();
    HostResult result = RunHost(launch);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, GetParam().exit_code);
    // A nonzero expected exit code means the program must stop before showing a window, drawing a
    // frame or registering any plugin.
    const bool fails = GetParam().exit_code != 0;
    EXPECT_EQ(result.window_was_shown, !fails);
    EXPECT_EQ(record.HasLineStartingWith("frame "), !fails);
    EXPECT_EQ(record.HasLineStartingWith("plugin "), !fails);
}

INSTANTIATE_TEST_SUITE_P(DataFolders, HostProgramExit,
    testing::Values(ExitCase { "complete", hosttest::DataFolderParts {}, 0 },
        ExitCase { "no_icu_data", hosttest::DataFolderParts { false, true, true }, 1 },
        ExitCase { "no_assets", hosttest::DataFolderParts { true, false, true }, 1 },
        ExitCase { "no_app_library", hosttest::DataFolderParts { true, true, false }, 1 },
        ExitCase { "no_data_folder", std::nullopt, 1 }),
    [](const testing::TestParamInfo<ExitCase> &info) { return std::string(info.param.name); });

// ---- the console

struct ConsoleCase {
    const char *name;
    bool parent_console;
    bool under_debugger;
    bool has_console;
    bool own_console;
};

class HostProgramConsole : public testing::TestWithParam<ConsoleCase> { };

TEST_P(HostProgramConsole, OpensAConsoleOfItsOwnOnlyUnderADebugger)
{
    RecordFile record;
    // This test program's own console (if wine gave it one) is let go, so
    // the host sees a parent without one unless the case gives it one.
    FreeConsole();
    // A console made here belongs to this test program and is inherited by the host, which then
    // starts "from a console".
    if (GetParam().parent_console) {
        ASSERT_TRUE(AllocConsole());
    }
    HostLaunch launch;
    launch.folder = hosttest::ProgramFolder();
    launch.under_debugger = GetParam().under_debugger;
    HostResult result = RunHost(launch);
    // The console is let go right after the run, so the next case starts again with no console.
    if (GetParam().parent_console)
        FreeConsole();
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0u);
    // The host records whether it has a console; own_console is expected only under a debugger,
    // where the output streams are resynchronised and standard output goes to the new console.
    EXPECT_TRUE(record.Contains(std::string("app-console ") + (GetParam().has_console ? "yes" : "no")));
    EXPECT_EQ(record.Contains("resync-output-streams"), GetParam().own_console);
    if (GetParam().own_console) {
        EXPECT_TRUE(record.Contains("app-stdout console")) << "standard output goes to the new console";
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, HostProgramConsole,
    testing::Values(ConsoleCase { "from_the_desktop", false, false, false, false },
        ConsoleCase { "under_a_debugger", false, true, true, true },
        ConsoleCase { "from_a_console", true, false, true, false }),
    [](const testing::TestParamInfo<ConsoleCase> &info) { return std::string(info.param.name); });

// ---- resources

class HostProgramResources : public testing::Test {
protected:
    void SetUp() override
    {
        // Loading as a data file and image resource maps quillane.exe for reading its resources
        // without running any of its code.
        module_
            = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override
    {
        if (module_)
            FreeLibrary(module_);
    }
    // Returns the raw bytes of a resource, or an empty string when the module has no resource of
    // that name and type.
    std::string Resource(LPCWSTR name, LPCWSTR type)
    {
        HRSRC resource = FindResourceW(module_, name, type);
        if (!resource)
            return {};
        HGLOBAL loaded = LoadResource(module_, resource);
        // LockResource points into the mapped module, so the bytes are copied into the string
        // while module_ is still loaded.
        return std::string(static_cast<const char *>(LockResource(loaded)), SizeofResource(module_, resource));
    }
    HMODULE module_ = nullptr;
};

TEST_F(HostProgramResources, HasTheApplicationIcon)
{
    EXPECT_FALSE(Resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON).empty());
}

TEST_F(HostProgramResources, ManifestRunsAsInvokerPerMonitorDpiAwareOnWindows10)
{
    std::string manifest = Resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_FALSE(manifest.empty());
    // Each part is looked for as a plain substring of the manifest text; a missing one is reported
    // by name.
    for (const char *part : { "level=\"asInvoker\"", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" })
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

// Reads a string value from the version block using the first listed translation; the language and
// code page form the path as two 4-digit hex numbers, for example 0x0001 and 0x0002 give
// "\StringFileInfo\00010002\FileVersion".
std::wstring VersionText(const std::vector<BYTE> &info, const wchar_t *name)
{
    struct Translation {
        WORD language;
        WORD code_page;
    } *translations = nullptr;
    UINT size = 0;
    // A missing translation table, or one too short to hold even one entry, yields an empty
    // string.
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations), &size)
        || size < sizeof(Translation))
        return {};
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language, translations[0].code_page, name);
    wchar_t *value = nullptr;
    if (!VerQueryValueW(info.data(), path, reinterpret_cast<void **>(&value), &size) || !value)
        return {};
    return value;
}

std::wstring Widen(const char *text)
{
    // The length from the first call counts the terminating null, so the string is sized one less
    // and the second call writes the terminator just past its end; a failed or empty conversion
    // gives an empty string.
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    return wide;
}

TEST(HostProgramVersion, CarriesTheVersionAndNamesOfTheBuild)
{
    const std::wstring program = ProgramPath();
    // A size of 0 means the file carries no version resource.
    DWORD size = GetFileVersionInfoSizeW(program.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixed_size));
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(1, 1)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(13, 13)));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(VersionText(info, L"FileVersion"), L"1.1.13+13");
    EXPECT_EQ(VersionText(info, L"ProductVersion"), L"1.1.13+13");
    // The names are compared with the build's macros, widened from UTF-8 so that non-ASCII names
    // compare correctly.
    EXPECT_EQ(VersionText(info, L"CompanyName"), Widen(QUILLANE_TEST_COMPANY_NAME));
    EXPECT_EQ(VersionText(info, L"ProductName"), Widen(QUILLANE_TEST_PRODUCT_NAME));
}

} // namespace
