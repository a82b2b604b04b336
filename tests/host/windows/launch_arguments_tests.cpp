#include "engine_project.h"
#include "launch_arguments.h"
#include "standin_record.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char *name;
    const wchar_t *utf16;
    const char *utf8_hex;
};

class ToUtf8Conversion : public testing::TestWithParam<Utf8Case> { };

TEST_P(ToUtf8Conversion, GivesTheUtf8FormOrEmpty)
{
    EXPECT_EQ(standin::HexBytes(ToUtf8(GetParam().utf16)), GetParam().utf8_hex);
}

INSTANTIATE_TEST_SUITE_P(Texts, ToUtf8Conversion,
    testing::Values(Utf8Case { "none", nullptr, "-" }, Utf8Case { "empty", L"", "-" },
        Utf8Case { "ascii", L"abc", "616263" }, Utf8Case { "latin_letter", L"\u00e9", "c3a9" },
        // Longer in UTF-8 than in UTF-16: the whole text arrives.
        Utf8Case { "cjk", L"\u65e5\u672c\u8a9e", "e697a5e69cace8aa9e" },
        Utf8Case { "surrogate_pair", L"x\U0001F600y", "78f09f988079" }, Utf8Case { "unpaired_high", L"a\xD800", "-" },
        Utf8Case { "unpaired_low", L"\xDC00z", "-" }, Utf8Case { "swapped_pair", L"\xDE00\xD83D", "-" }),
    [](const testing::TestParamInfo<Utf8Case> &info) { return std::string(info.param.name); });

TEST(ToUtf8Conversion, ConvertsALongText)
{
    std::wstring text(100000, L'\u00fc');
    std::string utf8 = ToUtf8(text.c_str());
    ASSERT_EQ(utf8.size(), 200000u);
    EXPECT_EQ(utf8.substr(0, 4), "\xc3\xbc\xc3\xbc");
}

TEST(EngineProjectRecord, IsBuiltFromTheDataFolderAlone)
{
    EngineProject project(L"data");
    EXPECT_EQ(project.assets_path(), L"data\\ui_assets");
    EXPECT_EQ(project.icu_data_path(), L"data\\icudtl.dat");
    EXPECT_EQ(project.app_library_path(), L"data\\app.so");
    EXPECT_EQ(project.entrypoint(), "");
    EXPECT_TRUE(project.entrypoint_arguments().empty());
    EXPECT_EQ(project.renderer_preference(), 0);
    EXPECT_EQ(project.ui_thread_policy(), 0);

    project.set_entrypoint_arguments({ "a", "" });
    EXPECT_EQ(project.entrypoint_arguments(), (std::vector<std::string> { "a", "" }));
}

} // namespace
