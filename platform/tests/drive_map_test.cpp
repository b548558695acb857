/*
 * Checks the mapping between Windows drive letters and local folders. A map is filled either from
 * an ini file's [Drives] section or by set(), then used in both directions: toLocal() turns a
 * Windows path into a local one or gives an error with a message, and toWindows() picks the drive
 * whose folder fits best. Letters match in either case, and a path that could leave its drive's
 * folder is refused.
 */
#include "platform/drive_map.h"
#include "platform/win_error.h"

#include "test_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(DriveMap, LoadsDrivesSectionAndReportsBadEntries)
{
    platform_test::TestDir dir;
    const std::string ini = dir.file("config.ini");
    // Only [Drives] counts, so the first D is ignored. There, d loses its trailing slash, E and
    // games are rejected, the second D does not replace the first, and f keeps "/" because nothing
    // would be left without it.
    platform_test::writeFile(ini, "[config]\nD=/wrong\n[Drives]\nd = /srv/games/d/\nE=relative/path\n"
                                  "games=/x\nD=/second\nf=/\n");
    const DriveMap map = DriveMap::fromConfig(ini);
    EXPECT_EQ(map.folderOf('D'), "/srv/games/d");
    EXPECT_EQ(map.folderOf('d'), "/srv/games/d");
    EXPECT_EQ(map.folderOf('F'), "/");
    EXPECT_FALSE(map.folderOf('E'));
    EXPECT_EQ(map.problems().size(), 3u); // relative folder, non-letter key, repeated letter
    // A missing file means no drives and is not counted as a problem.
    EXPECT_TRUE(DriveMap::fromConfig(dir.file("missing.ini")).problems().empty());
}

TEST(DriveMap, TranslatesWindowsPaths)
{
    DriveMap map;
    ASSERT_TRUE(map.set('D', "/srv/games/d"));
    // A drive on the root must not produce a doubled slash: "R:\x\" becomes "/x/", not "//x/".
    ASSERT_TRUE(map.set('R', "/"));
    const struct {
        const char* in;
        const char* out;
    } ok[] = {
        {"D:\\mydepot\\8006\\", "/srv/games/d/mydepot/8006/"},
        {"d:\\mydepot\\8006", "/srv/games/d/mydepot/8006"},
        {"D:/a//b\\.\\c", "/srv/games/d/a/b/c"},
        {"D:\\", "/srv/games/d/"},
        {"D:", "/srv/games/d"},
        {"D:\\网游\\game.exe", "/srv/games/d/网游/game.exe"},
        {"R:\\x\\", "/x/"},
        {"R:\\", "/"},
    };
    // A trailing separator survives, so "D:\" and "D:" give different results, while repeated
    // separators and "." parts disappear.
    for (const auto& c : ok) {
        const auto t = map.toLocal(c.in);
        EXPECT_EQ(t.error, 0u) << c.in << ": " << t.message;
        EXPECT_EQ(t.path, c.out) << c.in;
    }
    const struct {
        const char* in;
        uint32_t error;
    } bad[] = {
        {"E:\\games", kErrorPathNotFound}, {"D:\\a\\..\\..\\etc", kErrorInvalidName},
        {"D:..", kErrorInvalidName},       {"\\\\server\\share", kErrorInvalidName},
        {"mydepot\\8006", kErrorInvalidName}, {"/srv/games", kErrorInvalidName},
        {"D:\\a:b", kErrorInvalidName},    {"D:\\a\nb", kErrorInvalidName},
        {"D:\\a*", kErrorInvalidName},     {"", kErrorInvalidName},
    };
    // A well-formed path on an unmapped drive is "path not found"; a malformed or relative one is
    // "invalid name". Both leave the path empty and explain why.
    for (const auto& c : bad) {
        const auto t = map.toLocal(c.in);
        EXPECT_EQ(t.error, c.error) << c.in;
        EXPECT_TRUE(t.path.empty()) << c.in;
        EXPECT_FALSE(t.message.empty()) << c.in;
    }
}

TEST(DriveMap, TranslatesBackByLongestFolder)
{
    DriveMap map;
    map.set('D', "/srv/games");
    map.set('E', "/srv/games/e");
    EXPECT_EQ(map.toWindows("/srv/games/e/x/y"), "E:\\x\\y");
    EXPECT_EQ(map.toWindows("/srv/games/ex"), "D:\\ex"); // "e" is not a prefix of "ex"
    EXPECT_EQ(map.toWindows("/srv/games"), "D:\\");
    // A folder matches only at a component boundary, so "gamesx" does not belong to "games".
    EXPECT_EQ(map.toWindows("/srv/gamesx"), "");
    EXPECT_EQ(map.toWindows("/other"), "");
}

} // namespace
