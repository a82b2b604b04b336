#include "host_test_support.h"
#include "main_window.h"

#include <gtest/gtest.h>

using hosttest::DrainPostedMessages;
using hosttest::kOrigin;
using hosttest::kSize;
using hosttest::PumpMessagesUntil;
using hosttest::RecordFile;
using hosttest::ScratchFolder;

namespace {

std::vector<std::string> Frames(const RecordFile &record)
{
    return record.LinesStartingWith("frame ");
}

TEST(MainWindowStart, StaysHiddenUntilTheFirstFrameThenShowsNormally)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
    EXPECT_TRUE(Frames(record).empty()) << "the first frame comes from the message loop";
    EXPECT_TRUE(record.Contains("next-frame-callback set"));
    EXPECT_TRUE(record.Contains("force-redraw"));

    ASSERT_TRUE(PumpMessagesUntil([&] { return IsWindowVisible(window.GetHandle()) != FALSE; }));
    std::vector<std::string> frames = Frames(record);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], "frame 1 root-visible=0") << "hidden while the first frame was drawn";
    EXPECT_FALSE(IsIconic(window.GetHandle()));
    EXPECT_FALSE(IsZoomed(window.GetHandle()));
    hosttest::SaveWindowPicture(window.GetHandle(), L"main_window_shown");
}

TEST(MainWindowStart, EmbedsTheEngineViewAcrossTheClientArea)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    HWND view = window.view_controller()->view_window();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(GetParent(view), window.GetHandle());
    RECT client = window.ClientBounds();
    RECT view_rect {};
    GetClientRect(view, &view_rect);
    EXPECT_EQ(view_rect.right, client.right);
    EXPECT_EQ(view_rect.bottom, client.bottom);
    EXPECT_TRUE(record.Contains(
        "view-controller-create " + std::to_string(client.right) + "x" + std::to_string(client.bottom)));
    EXPECT_EQ(GetFocus(), view);
}

TEST(MainWindowStart, RegistersTheSevenPluginsInOrderWithTheirOwnRegistrars)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    EXPECT_EQ(record.LinesStartingWith("plugin "), hosttest::ExpectedPluginRecords());
}

TEST(MainWindowStart, StartsTheEngineWithTheProjectsEntryPointArgumentsAndOptions)
{
    RecordFile record;
    EngineProject project(L"data");
    project.set_entrypoint_arguments({ "--one", "", "\xc3\xa9" });
    MainWindow window(project);
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    EXPECT_TRUE(record.Contains("engine-create ok entrypoint=main renderer=0 ui-thread=0"));
    EXPECT_EQ(record.LinesStartingWith("app-main"), (std::vector<std::string> { "app-main argc=3" }));
    EXPECT_EQ(record.LinesStartingWith("app-arg"),
        (std::vector<std::string> { "app-arg 0 2d2d6f6e65", "app-arg 1 -", "app-arg 2 c3a9" }));
}

struct MissingPartCase {
    const char *name;
    hosttest::DataFolderParts parts;
    const char *failure;
};

class MainWindowEngineFiles : public testing::TestWithParam<MissingPartCase> { };

TEST_P(MainWindowEngineFiles, CreationFailsWithoutShowingAWindow)
{
    RecordFile record;
    ScratchFolder folder;
    hosttest::CopyDataFolder(folder.path(), GetParam().parts);
    MainWindow window(EngineProject(folder.path() + L"\\data"));
    EXPECT_FALSE(window.Create(L"Quillane", kOrigin, kSize));
    EXPECT_TRUE(record.Contains(GetParam().failure));
    EXPECT_FALSE(record.HasLineStartingWith("plugin ")) << "no plugin is registered";
    EXPECT_FALSE(record.HasLineStartingWith("app-main"));
    ASSERT_TRUE(DrainPostedMessages());
    EXPECT_FALSE(window.GetHandle() && IsWindowVisible(window.GetHandle()));
    EXPECT_TRUE(Frames(record).empty());
}

INSTANTIATE_TEST_SUITE_P(MissingParts, MainWindowEngineFiles,
    testing::Values(MissingPartCase { "icu_data", { false, true, true }, "engine-create failed icu-data-missing" },
        MissingPartCase { "assets", { true, false, true }, "engine-create failed assets-missing" },
        MissingPartCase { "app_library", { true, true, false }, "view-controller-create failed app-library" }),
    [](const testing::TestParamInfo<MissingPartCase> &info) { return std::string(info.param.name); });

TEST(MainWindowEngineFiles, ResolvesARelativeDataFolderAgainstTheProgramFolder)
{
    RecordFile record;
    ScratchFolder elsewhere;
    ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.path().c_str()));
    MainWindow window(EngineProject(L"data"));
    bool created = window.Create(L"Quillane", kOrigin, kSize);
    SetCurrentDirectoryW(hosttest::ProgramFolder().c_str());
    EXPECT_TRUE(created);
}

TEST(MainWindowMessages, OffersMessagesToTheEngineFirst)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    const UINT probe = RegisterWindowMessageW(L"UiEngineStandIn.Probe");
    EXPECT_EQ(SendMessageW(window.GetHandle(), probe, 0, 0), 0x5150);
    EXPECT_TRUE(record.Contains("top-level-message handled"));
}

TEST(MainWindowMessages, FontChangesReloadTheSystemFonts)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    EXPECT_FALSE(record.Contains("reload-fonts"));
    SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(record.LinesStartingWith("reload-fonts").size(), 1u);
}

TEST(MainWindowMessages, ClosingShutsTheEngineDownAndEndsTheLoop)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    window.SetExitOnClose(true);
    ASSERT_TRUE(PumpMessagesUntil([&] { return IsWindowVisible(window.GetHandle()) != FALSE; }));
    PostMessageW(window.GetHandle(), WM_CLOSE, 0, 0);
    std::optional<int> quit_code;
    ASSERT_TRUE(PumpMessagesUntil([&] { return quit_code.has_value(); }, 15000, &quit_code));
    EXPECT_EQ(*quit_code, 0);
    EXPECT_EQ(window.GetHandle(), nullptr);
    EXPECT_EQ(window.view_controller(), nullptr);
    EXPECT_EQ(record.LinesStartingWith("view-controller-destroy").size(), 1u);
}

// ---- no frame callback after its view controller is gone

TEST(MainWindowFrames, DestroyedBeforeTheFirstFrameNoCallbackRuns)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    HWND handle = window.GetHandle();
    window.Destroy();
    EXPECT_EQ(window.view_controller(), nullptr);
    ASSERT_TRUE(DrainPostedMessages());
    EXPECT_TRUE(Frames(record).empty());
    EXPECT_FALSE(IsWindow(handle));
}

TEST(MainWindowFrames, ObjectGoneBeforeTheFirstFrameNothingRuns)
{
    RecordFile record;
    {
        MainWindow window(EngineProject(L"data"));
        ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    }
    ASSERT_TRUE(DrainPostedMessages());
    EXPECT_TRUE(Frames(record).empty());
    EXPECT_EQ(record.LinesStartingWith("view-controller-destroy").size(), 1u);
}

TEST(MainWindowFrames, CreatedAgainOnlyTheNewControllerShowsTheWindow)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"First", kOrigin, kSize));
    HWND first = window.GetHandle();
    ASSERT_TRUE(window.Create(L"Second", kOrigin, kSize));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(record.LinesStartingWith("view-controller-destroy").size(), 1u);
    ASSERT_TRUE(PumpMessagesUntil([&] { return IsWindowVisible(window.GetHandle()) != FALSE; }));
    ASSERT_TRUE(DrainPostedMessages());
    EXPECT_EQ(Frames(record), (std::vector<std::string> { "frame 1 root-visible=0" }));
}

TEST(MainWindowFrames, LaterFramesLeaveTheWindowAsItIs)
{
    RecordFile record;
    MainWindow window(EngineProject(L"data"));
    ASSERT_TRUE(window.Create(L"Quillane", kOrigin, kSize));
    ASSERT_TRUE(PumpMessagesUntil([&] { return IsWindowVisible(window.GetHandle()) != FALSE; }));
    ShowWindow(window.GetHandle(), SW_HIDE);
    window.view_controller()->ForceRedraw();
    ASSERT_TRUE(PumpMessagesUntil([&] { return Frames(record).size() >= 2; }));
    EXPECT_FALSE(IsWindowVisible(window.GetHandle())) << "the callback ran once only";
}

} // namespace
