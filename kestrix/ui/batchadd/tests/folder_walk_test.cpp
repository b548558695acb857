// The folder walk over a small tree on a mapped disk: what each depth lists, links never
// followed (a loop ends), names without a Windows form, a folder that cannot be opened, a stop.
#include "kestrix/ui/batchadd/folder_walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/ui/batchadd/torrent_match.h"
#include "platform/tests/test_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrix::FoundFolder;

// Walk runs CollectFolders on the test's own thread and sorts the result, so the expected lists do
// not depend on the order in which the file system returns directory entries.
class batch_add_walk : public testing::Test {
 protected:
  void SetUp() override {
    // "x\y" and "bad\xff" are legal names on the local disk but appear in no expected list: a
    // backslash would read as a separator, and 0xff cannot occur in UTF-8.
    for (const char* f : {"a/sub", "games/b/deep", ".hidden", "名字", "x\\y", "bad\xff"})
      fs::create_directories(Root() + "/" + f);
    platform_test::writeFile(Root() + "/file", "x");
    // The links point at the disk's own folder, from deep inside back up to it, and at the
    // file-system root. A walk that followed them would repeat folders or leave the tree.
    fs::create_directory_symlink(".", Root() + "/loop");
    fs::create_directory_symlink("../../..", Root() + "/games/b/deep/up");
    fs::create_directory_symlink("/", Root() + "/a/outside");
  }
  // The opener outlives a test, so it is reset here even for tests that never replace it.
  void TearDown() override { kestrix::SetFolderOpenerForTest(nullptr); }
  std::string Root() const { return dir.file("d"); }
  std::vector<std::string> Walk(int depth, bool searching = true) {
    std::atomic<bool> flag{searching};
    std::vector<FoundFolder> list;
    kestrix::CollectFolders('D', Root(), depth, flag, list);
    std::vector<std::string> names;
    for (const FoundFolder& f : list) {
      // The local form is the Windows form under the disk's folder.
      std::string local = f.windows.substr(3);
      // substr(3) has dropped "D:\", so "D:\a\sub\" is compared as "a/sub/" under Root().
      std::replace(local.begin(), local.end(), '\\', '/');
      EXPECT_EQ(f.local, Root() + "/" + local) << f.windows;
      names.push_back(f.windows);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  platform_test::TestDir dir;
};

TEST_F(batch_add_walk, DepthCountsBackslashesOfTheWindowsForm) {
  const std::vector<std::string> top{"D:\\.hidden\\", "D:\\a\\", "D:\\games\\", "D:\\名字\\"};
  std::vector<std::string> three = top;
  three.insert(three.end(), {"D:\\a\\sub\\", "D:\\games\\b\\"});
  std::sort(three.begin(), three.end());
  std::vector<std::string> six = three;
  six.push_back("D:\\games\\b\\deep\\");
  std::sort(six.begin(), six.end());
  // "D:\a\" holds two backslashes, so depth 1 lists nothing and depth 2 lists the top folders.
  // "D:\games\b\deep\" holds four and is absent at 3 but present at 6.
  const struct {
    int depth;
    std::vector<std::string> want;
  } cases[] = {{1, {}}, {2, top}, {3, three}, {6, six}};
  for (const auto& c : cases) EXPECT_EQ(Walk(c.depth), c.want) << "depth " << c.depth;
}

TEST_F(batch_add_walk, StopAndUnopenableFolders) {
  EXPECT_TRUE(Walk(6, false).empty());

  // "games" cannot be opened: it is listed, the walk goes on without its sub-folders.
  kestrix::SetFolderOpenerForTest([](int parent, const char* name) {
    if (std::strcmp(name, "games") == 0) {
      // errno is set as a failing openat would leave it, since the walk may read it after the -1.
      errno = EACCES;
      return -1;
    }
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  const auto found = Walk(6);
  EXPECT_NE(std::find(found.begin(), found.end(), "D:\\games\\"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "D:\\a\\sub\\"), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), "D:\\games\\b\\"), found.end());

  // A disk whose folder is missing gives nothing.
  std::atomic<bool> flag{true};
  std::vector<FoundFolder> list;
  kestrix::CollectFolders('E', dir.file("missing"), 6, flag, list);
  EXPECT_TRUE(list.empty());
}

TEST(batch_add_names, WindowsFormAndImagePath) {
  // The rejected byte strings are distinct UTF-8 errors: a stray byte, an overlong slash, an
  // encoded surrogate, a sequence cut after two of three bytes, and a code point above U+10FFFF.
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"a", true},          {"a b.c", true},      {"名字", true},         {"", false},
               {"a\\b", false},      {"a:b", false},       {"a*", false},          {"a?", false},
               {"\x01", false},      {"bad\xff", false},   {"\xc0\xaf", false},    {"\xed\xa0\x80", false},
               {"\xe5\x90", false},  {"\xf4\x90\x80\x80", false}};
  for (const auto& c : cases) EXPECT_EQ(kestrix::WindowsFormName(c.name), c.ok) << c.name;

  const std::string tag = kestrix::kImageTag;
  EXPECT_EQ(kestrix::ImagePathOf("D:\\a\\", '\\'), "D:\\a\\\\" + tag + "\\" + tag + ".tor");
  EXPECT_EQ(kestrix::ImagePathOf("/g/a/", '/'), "/g/a//" + tag + "/" + tag + ".tor");
}

}  // namespace
