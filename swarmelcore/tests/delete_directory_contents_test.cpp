/*
 * Checks the emptying of a folder on real directory trees, each test under a fresh root that
 * carries its own name. The tests build a tree with touch(), run the call and compare its return
 * code; what survives is checked on disk, in one test through left(), which lists relative paths.
 */
#include "swarmelcore/delete_directory_contents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/win_error.h"
#include "swarmelcore/tests/test_dirs.h"

namespace {

namespace fs = std::filesystem;

class DeleteDirectoryContents : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testimg::fresh_dir(std::string("deldir_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::set<std::string> left(const fs::path& dir) {
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
    return names;
  }
  fs::path root_;
};

// A dot file such as .hidden is deleted, while the dot folder .cache stays with its contents. The
// link itself must go, but its target lies outside dir and has to survive.
TEST_F(DeleteDirectoryContents, KeepsDotFoldersAndNeverFollowsLinks) {
  fs::path dir = root_ / "game";
  touch(dir / "a.pak");
  touch(dir / ".hidden");
  touch(dir / "data" / "deep" / "b.pak");
  touch(dir / ".cache" / "keep");
  touch(root_ / "outside" / "precious");
  fs::create_directory_symlink(root_ / "outside", dir / "link");
  EXPECT_EQ(delete_directory_contents(dir.string()), 0u);
  EXPECT_EQ(left(dir), (std::set<std::string>{".cache", ".cache/keep"}));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "precious"));
}

// The kept .cache leaves sub non-empty, so sub cannot be removed and that error is what the caller
// gets.
TEST_F(DeleteDirectoryContents, FolderHoldingADotFolderEndsTheWalk) {
  fs::path dir = root_ / "game";
  touch(dir / "sub" / ".cache" / "keep");
  EXPECT_EQ(delete_directory_contents(dir.string()), platform::kErrorDirNotEmpty);
  EXPECT_TRUE(fs::exists(dir / "sub" / ".cache" / "keep"));
}

TEST_F(DeleteDirectoryContents, MissingOrNonFolderIsReported) {
  EXPECT_EQ(delete_directory_contents((root_ / "missing").string()), platform::kErrorPathNotFound);
  touch(root_ / "file");
  // Just a nonzero code is required here; which one is left open.
  EXPECT_NE(delete_directory_contents((root_ / "file").string()), 0u);
}

}  // namespace
