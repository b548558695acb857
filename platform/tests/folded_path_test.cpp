/*
 * Checks the lookup of names without regard to ASCII case on a file system that does distinguish
 * case. The fixture builds a small tree with mixed spellings, including names that differ in case
 * alone. Resolution goes component by component: an exact spelling wins, otherwise a single folded
 * match is taken, and several matches are an error rather than a guess. The creation variant
 * differs only in letting the last component be absent.
 */
#include "platform/folded_path.h"
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace platform;
namespace fs = std::filesystem;

TEST(FoldedPath, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(foldAZ("Game.exe-é中z"), "GAME.EXE-é中Z");
    EXPECT_TRUE(equalFoldedAZ("Data\\Maps", "dATA\\mAPS"));
    // Accented letters are left alone, so these two stay different.
    EXPECT_FALSE(equalFoldedAZ("É", "é"));
    EXPECT_FALSE(equalFoldedAZ("a", "ab"));
}

// Gives each test a fresh tree. The twin files need a case-sensitive file system; elsewhere the
// second write would overwrite the first.
class FoldedTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root() + "/Game/Data");
        platform_test::writeFile(root() + "/Game/Data/Map.DAT", "m");
        platform_test::writeFile(root() + "/Game/Setup.exe", "s");
        platform_test::writeFile(root() + "/Game/twin", "1");
        platform_test::writeFile(root() + "/Game/TWIN", "2");
        platform_test::writeFile(root() + "/Game/Twin.txt", "t");
        platform_test::writeFile(root() + "/Game/twin.TXT", "t");
        // A link to nothing still occupies its name, so the lookup must find it without following
        // it.
        ASSERT_EQ(::symlink("nowhere", (root() + "/Game/Dangling").c_str()), 0);
    }
    std::string root() const { return dir_.path(); }

    platform_test::TestDir dir_;
};

TEST_F(FoldedTree, ResolvesExistingNames)
{
    const struct {
        const char* rel;
        uint32_t error;
        const char* found; // below root
    } cases[] = {
        {"game/data/map.dat", 0, "/Game/Data/Map.DAT"},
        {"GAME//./DATA/MAP.DAT", 0, "/Game/Data/Map.DAT"},
        {"Game/Setup.exe", 0, "/Game/Setup.exe"},
        {"game/twin", 0, "/Game/twin"},   // exact match wins over the folded twin
        {"game/Twin", kErrorCantResolveFilename, ""},
        {"game/TWIN.txt", kErrorCantResolveFilename, ""},
        {"game/dangling", 0, "/Game/Dangling"},
        {"game/missing.txt", kErrorFileNotFound, ""},
        {"game/nofolder/x", kErrorPathNotFound, ""},
        {"game/setup.exe/x", kErrorPathNotFound, ""},
        {"game/../game", kErrorInvalidName, ""},
        {"/game", kErrorInvalidName, ""},
        {"", 0, ""},
    };
    // "game/Twin" matches both twins by folding and neither exactly, so it cannot be resolved. A
    // missing last part gives "file not found"; a missing or non-folder part before it gives "path
    // not found". An empty path is the root itself.
    for (const auto& c : cases) {
        // Starts with leftover text to show that a failed lookup clears the result.
        std::string out = "stale";
        EXPECT_EQ(resolveFolded(root(), c.rel, out), c.error) << c.rel;
        EXPECT_EQ(out, c.error == 0 ? root() + c.found : "") << c.rel;
    }
}

TEST_F(FoldedTree, CreationReusesAnExistingSpelling)
{
    std::string out;
    EXPECT_EQ(resolveFoldedForCreate(root(), "game/DATA/new.bin", out), 0u);
    // The folder takes its spelling on disk, while the new name stays as the caller wrote it.
    EXPECT_EQ(out, root() + "/Game/Data/new.bin");
    EXPECT_EQ(resolveFoldedForCreate(root(), "game/data/MAP.dat", out), 0u);
    EXPECT_EQ(out, root() + "/Game/Data/Map.DAT");
    EXPECT_EQ(resolveFoldedForCreate(root(), "game/Twin", out), kErrorCantResolveFilename);
    // Missing parent folders are reported, not created.
    EXPECT_EQ(resolveFoldedForCreate(root(), "none/new.bin", out), kErrorPathNotFound);
}

} // namespace
