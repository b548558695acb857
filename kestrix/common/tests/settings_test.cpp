/*
 * Checks reading and writing of config.ini through the settings functions, each test in a fresh
 * folder named by KX_DATA_DIR.
 */
#include "kestrix/common/settings.h"

#include <string>

#include "kestrix/common/tests/data_dir_fixture.h"

namespace {

using SettingsTest = DataDirTest;

TEST_F(SettingsTest, MissingFileReadsDefaults)
{
    EXPECT_EQ(GetConfigInt("config", "refreshtype", 1), 1u);
    EXPECT_EQ(GetConfigString("config", "szUrl", "http://x/"), "http://x/");
}

TEST_F(SettingsTest, ReadRules)
{
    writeConfig("[Config]\r\n"
                "RefreshType = 3\r\n"
                "refreshtype=9\r\n"
                "quoted=\"a b\"\r\n"
                "lead=42abc\r\n"
                "empty=\r\n"
                "long=" + std::string(300, 'u') + "\r\n"
                "[config]\r\n"
                "later=1\r\n");
    struct Case {
        const char* key;
        int def;
        uint32_t wantInt;
        const char* wantText;
    } const cases[] = {
        {"refreshtype", 1, 3, "3"},    // names fold case, the first key wins
        {"quoted", 0, 0, "a b"},       // one pair of quotes is dropped
        {"lead", 0, 42, "42abc"},      // leading digits only
        {"empty", 7, 7, ""},           // empty value: the integer default, the empty text
        {"later", 5, 5, "dflt"},       // only the first [config] section is searched
    };
    // Both readers see the same line but differ: "42abc" gives 42 as a number and stays whole as
    // text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GetConfigInt("config", c.key, c.def), c.wantInt);
        EXPECT_EQ(GetConfigString("config", c.key, "dflt"), c.wantText);
    }
    // The default limit cuts the 300 characters to 259; a limit of 0 returns them all.
    EXPECT_EQ(GetConfigString("config", "long", ""), std::string(259, 'u'));
    EXPECT_EQ(GetConfigString("config", "long", "", 0).size(), 300u);
}

TEST_F(SettingsTest, SetConfigIntWritesSignedDecimalAndKeepsTheRest)
{
    writeConfig("; kept\n[update]\nx=1\n");
    ASSERT_EQ(SetConfigInt("writever", 0x80000000u), 0u);
    ASSERT_EQ(SetConfigInt("refreshtype", 2), 0u);
    // The missing [config] section is added at the end, the second write joins it, and the file's
    // bare "\n" line ends are kept.
    EXPECT_EQ(readConfig(), "; kept\n[update]\nx=1\n[config]\nwritever=-2147483648\nrefreshtype=2\n");
    // 0x80000000 is stored as signed -2147483648 and read back to the same 32 bits.
    EXPECT_EQ(GetConfigInt("config", "writever", 0), 0x80000000u);
}

TEST_F(SettingsTest, SetConfigIntCreatesTheFile)
{
    ASSERT_EQ(SetConfigInt("writever", 4294967295u), 0u);
    // A new file gets "\r\n" line ends; 4294967295 has all 32 bits set and so is written as -1.
    EXPECT_EQ(readConfig(), "[config]\r\nwritever=-1\r\n");
}

TEST_F(SettingsTest, SetConfigIntReportsAFailedWrite)
{
    ::setenv("KX_DATA_DIR", dir.file("missing-folder").c_str(), 1);
    // The folder is not created on the way, so the write must report an error.
    EXPECT_NE(SetConfigInt("writever", 1), 0u);
}

}  // namespace
