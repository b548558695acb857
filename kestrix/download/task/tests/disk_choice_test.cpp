// Disk choice over mapped drives with a free-space hook: the requested root, the automatic
// choice, the checks of the catalogue's folder, and the depth rule of obsolete-file deletion.
#include "kestrix/download/task/disk_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kestrix/common/wide_text.h"
#include "platform/free_space.h"
#include "platform/tests/test_dir.h"
#include "platform/win_error.h"

using kcore::ChooseAutomaticDisk;
using kcore::ChooseRequestedDisk;

namespace {

// The shift starts from a 64-bit one because sizes such as 9 * GiB do not fit 32 bits.
constexpr uint64_t GiB = 1ull << 30;

// Maps D, E and F to folders d, e and f of a temporary directory and answers free-space questions
// from the test's own map, so the real disk's free space has no say in a result.
class DiskChoiceTest : public testing::Test {
 protected:
  void SetUp() override {
    for (char l : {'D', 'E', 'F'}) {
      // Adding 32 turns the letter to lower case, so 'D' (68) gives folder "d" (100). That last
      // character is the key under which a test states the drive's free bytes.
      const std::string folder = dir.file(std::string(1, char(l + 32)));
      std::filesystem::create_directories(folder);
      map.set(l, folder);
    }
    // The hook looks at the last character of the path it is given, so a drive missing from the
    // map fails with an error instead of reporting zero bytes.
    platform::setFreeBytesHookForTest([this](const std::string& path, uint64_t& out) -> uint32_t {
      auto it = free.find(path.back());
      if (it == free.end()) return platform::kErrorNotReady;  // the drive does not answer
      out = it->second;
      return 0;
    });
  }
  // The hook captures this fixture, so it has to be gone before the fixture is destroyed.
  void TearDown() override { platform::setFreeBytesHookForTest(nullptr); }
  void Make(const std::string& relative) { std::filesystem::create_directories(dir.file(relative)); }

  platform_test::TestDir dir;
  platform::DriveMap map;
  std::map<char, uint64_t> free;  // by the last character of the drive's folder
};

}  // namespace

// One trailing backslash passes, but an empty part elsewhere, a "." or ".." part, a colon, a
// leading backslash or a control character such as a newline is refused. A forward slash counts as
// a separator as well.
TEST(RelativeFolder, OnlyPlainRelativeFoldersPass) {
  struct Case {
    std::u16string rel;
    bool safe;
  } cases[] = {
      {u"网游\\英雄", true}, {u"网游\\英雄\\", true}, {u"a/b", true},    {u"..\\x", false},   {u"", false},
      {u"a\\\\b", false},    {u"C:x", false},        {u"\\abs", false}, {u"a\\.\\b", false}, {u"a\\..", false},
      {u"a\nb", false},      {u"\\", false},         {u"a\\\\", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kcore::IsSafeRelativeFolder(c.rel), c.safe) << WideToUtf8(c.rel);
}

// The 5 GiB rows pin the margin: 5242880 KiB is 5 GiB, and exactly 6 GiB free is enough while one
// byte less moves the game to D. So the game's size plus 1 GiB must be free.
TEST_F(DiskChoiceTest, RequestedRoot) {
  struct Case {
    const char* what;
    std::set<char16_t> disks;
    std::u16string root;
    uint32_t sizeKb;
    std::map<char, uint64_t> free;
    const char* existing;  // folder made beforehand, "" none
    // The value is 1 for the requested disk or for a folder that already exists, the letter's code
    // when another disk with room steps in, and -1 when nothing was chosen.
    int result;
    std::u16string path;
  } cases[] = {
      {"root off the set", {u'D', u'E'}, u"F:\\games", 100, {{'d', GiB}, {'e', GiB}, {'f', 9 * GiB}}, "", -1, u""},
      {"enough room", {u'D', u'E'}, u"E:\\games\\", 100, {{'d', 9 * GiB}, {'e', 2 * GiB}}, "", 1,
       u"E:\\games\\网游\\英雄\\"},
      {"5 GiB game, 6 GiB free", {u'D', u'E'}, u"E:\\games", 5242880, {{'d', 9 * GiB}, {'e', 6 * GiB}}, "", 1,
       u"E:\\games\\网游\\英雄\\"},
      {"5 GiB game, 1 byte short", {u'D', u'E'}, u"E:\\games", 5242880, {{'d', 9 * GiB}, {'e', 6 * GiB - 1}}, "", 'D',
       u"D:\\games\\网游\\英雄\\"},
      {"existing folder on another disk", {u'D', u'E'}, u"E:\\games", 100, {}, "d/games/网游/英雄", 1,
       u"D:\\games\\网游\\英雄\\"},
      {"root's drive does not answer", {u'D', u'E'}, u"E:\\games", 100, {{'d', 9 * GiB}}, "", -1, u""},
      {"root is no drive path", {u'D'}, u"games", 100, {{'d', 9 * GiB}}, "", -1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder left by the existing-folder row would win in the rows after it and hide the -1 they
    // expect.
    std::filesystem::remove_all(dir.file("d/games"));
    if (*c.existing) Make(c.existing);
    free = c.free;
    std::u16string path = u"untouched";
    EXPECT_EQ(ChooseRequestedDisk(c.disks, c.root, u"网游\\英雄", c.sizeKb, map, path), c.result);
    // On -1 the output path must keep what the caller had in it.
    EXPECT_EQ(path, c.result == -1 ? u"untouched" : c.path);
  }
}

TEST_F(DiskChoiceTest, AutomaticChoice) {
  free = {{'d', 3 * GiB}, {'e', 7 * GiB}, {'f', 5 * GiB}};
  std::u16string path;
  ASSERT_TRUE(ChooseAutomaticDisk({u'D', u'E', u'F'}, u"网游\\英雄", map, path));
  EXPECT_EQ(path, u"E:\\mydepot\\网游\\英雄\\");  // most free space

  // F has 5 GiB free against E's 7 GiB, so its win here can come only from the existing folder.
  Make("f/mydepot/网游/英雄");
  ASSERT_TRUE(ChooseAutomaticDisk({u'D', u'E', u'F'}, u"网游\\英雄", map, path));
  EXPECT_EQ(path, u"F:\\mydepot\\网游\\英雄\\");  // the folder that exists

  // With no drive answering, F is also left out of the set, since its existing folder could
  // otherwise decide the choice.
  free.clear();
  path = u"untouched";
  EXPECT_FALSE(ChooseAutomaticDisk({u'D', u'E'}, u"网游\\英雄", map, path));
  EXPECT_FALSE(ChooseAutomaticDisk({}, u"网游\\英雄", map, path));
  // D answers again, so the refusal that follows is due to the folder text and not to the disk.
  free = {{'d', GiB}};
  EXPECT_FALSE(ChooseAutomaticDisk({u'D'}, u"..\\Users", map, path));
  EXPECT_EQ(path, u"untouched");
}

TEST_F(DiskChoiceTest, ObsoleteFilesNeedTwoLevelsBelowTheDrive) {
  std::filesystem::create_directory_symlink(dir.path(), dir.file("d/out"));  // leads off the drive
  struct Case {
    std::u16string path;
    bool deletable;
  } cases[] = {
      {u"D:\\game\\", false},          {u"D:\\mydepot\\game\\", true}, {u"D:\\mydepot\\", false},
      {u"D:\\mydepot\\..\\x\\", false}, {u"D:\\out\\d\\", false},      {u"D:\\out\\x\\y\\", false},
      {u"Q:\\mydepot\\game\\", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(kcore::ObsoleteFilesDeletable(c.path, map, why), c.deletable) << WideToUtf8(c.path) << ": " << why;
    // A reason is given exactly when deletion is refused.
    EXPECT_EQ(why.empty(), c.deletable);
  }
}

// Letters are raised to upper case, while separators, digits and other signs are dropped, so a
// setting without letters gives an empty set.
TEST(DiskSet, LettersOfTheSetting) {
  EXPECT_EQ(kcore::DiskSetFromText(u"d,E;$7"), (std::set<char16_t>{u'D', u'E'}));
  EXPECT_TRUE(kcore::DiskSetFromText(u"$").empty());
}
