/*
 * Checks which mapped letters are offered as game disks, and that the texts shown for the others
 * name the letter, the section and an example line.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/download/disk/game_disks.h"
#include "platform/tests/test_dir.h"

namespace {

// Only letters mapped to an existing folder are game disks; the texts name the letter and the
// [drives] section so the administrator knows what to change.
TEST(game_disks, OnlyMappedExistingFoldersAreOffered) {
  platform_test::TestDir dir;
  std::filesystem::create_directories(dir.file("d"));
  std::filesystem::create_directories(dir.file("e"));
  platform::DriveMap map;
  // E is mapped before D, and D in lower case, so the result must come out in letter order and
  // upper case.
  ASSERT_TRUE(map.set('E', dir.file("e")));
  ASSERT_TRUE(map.set('d', dir.file("d")));
  // Mapping a folder that does not exist succeeds; the folder is only looked for when disks are
  // listed or checked.
  ASSERT_TRUE(map.set('G', dir.file("missing")));
  const std::vector<GameDisk> disks = MappedGameDisks(map);
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].letter, 'D');
  EXPECT_EQ(disks[0].folder, dir.file("d"));
  EXPECT_EQ(disks[1].letter, 'E');
  struct Case {
    char16_t letter;
    // G is mapped without a folder, C is not mapped, and '$' and 0 are no letters at all.
    bool mapped;
  } cases[] = {{u'D', true}, {u'd', true}, {u'E', true}, {u'G', false}, {u'C', false}, {u'$', false}, {0, false}};
  for (const Case& c : cases) EXPECT_EQ(IsMappedGameDisk(c.letter, map), c.mapped) << int(c.letter);
  EXPECT_TRUE(MappedGameDisks(platform::DriveMap()).empty());

  // Lower case goes in; the text must show C as the drive and c in the example path.
  const std::string unmapped = UnmappedDiskText(u'c');
  EXPECT_NE(unmapped.find("C盘没有对应本机的目录"), std::string::npos) << unmapped;
  EXPECT_NE(unmapped.find("[drives]"), std::string::npos);
  EXPECT_NE(unmapped.find("C=/srv/games/c"), std::string::npos);
  const std::string none = NoGameDiskText("/opt/k/config.ini");
  EXPECT_NE(none.find("/opt/k/config.ini"), std::string::npos) << none;
  EXPECT_NE(none.find("D=/srv/games/d"), std::string::npos);
}

}  // namespace
