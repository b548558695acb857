/*
 * Checks the emptying of a folder and the removal of a single folder entry on real trees, one
 * fresh root for each test. Folders with a leading dot must survive with their contents, the
 * target of a link must stay untouched, and each obstacle must show up in the returned code.
 */
#include "swarmelcore/base/delete_directory_contents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/win_error.h"
#include "testing/filestore/test_dirs.h"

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
  // Names are relative to dir, and the iterator does not enter linked folders by default, so a
  // link would count as one name.
  std::set<std::string> left(const fs::path& dir) {
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
    return names;
  }
  fs::path root_;
};

TEST_F(DeleteDirectoryContents, KeepsDotFoldersAndNeverFollowsLinks) {
  fs::path dir = root_ / "game";
  touch(dir / "a.pak");
  // A plain file with a leading dot is not spared: the expected remainder holds only the .cache
  // folder and its file.
  touch(dir / ".hidden");
  touch(dir / "data" / "deep" / "b.pak");
  touch(dir / ".cache" / "keep");
  touch(root_ / "outside" / "precious");
  fs::create_directory_symlink(root_ / "outside", dir / "link");
  EXPECT_EQ(delete_directory_contents(dir.string()), 0u);
  EXPECT_EQ(left(dir), (std::set<std::string>{".cache", ".cache/keep"}));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "precious"));
}

// The folder sub has no leading dot and is due to go, but the .cache inside it must stay, so sub
// cannot be removed and the call reports that instead of 0.
TEST_F(DeleteDirectoryContents, FolderHoldingADotFolderEndsTheWalk) {
  fs::path dir = root_ / "game";
  touch(dir / "sub" / ".cache" / "keep");
  EXPECT_EQ(delete_directory_contents(dir.string()), platform::kErrorDirNotEmpty);
  EXPECT_TRUE(fs::exists(dir / "sub" / ".cache" / "keep"));
}

TEST_F(DeleteDirectoryContents, MissingOrNonFolderIsReported) {
  EXPECT_EQ(delete_directory_contents((root_ / "missing").string()), platform::kErrorPathNotFound);
  touch(root_ / "file");
  // Only failure is required here; the exact code for a plain file is left open.
  EXPECT_NE(delete_directory_contents((root_ / "file").string()), 0u);
}

// Removing a folder entry through its parent's descriptor: the folder goes with its contents,
// a link named like it is never followed, and a kept "." folder keeps the folder too.
TEST_F(DeleteDirectoryContents, RemoveDirectoryAtTakesTheFolderItselfNeverALinksTarget) {
  touch(root_ / "game" / "data" / "a.pak");
  touch(root_ / "game" / "held" / ".cache" / "keep");
  touch(root_ / "outside" / "precious");
  fs::create_directory_symlink(root_ / "outside", root_ / "game" / "link");
  // O_PATH gives a descriptor that cannot be read but can serve as the base of the ...at calls.
  const int game = ::open((root_ / "game").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(game, 0);
  EXPECT_EQ(remove_directory_at(game, "data"), 0u);
  // A link to a folder and an absent name are told apart: path not found here, file not found for
  // "missing".
  EXPECT_EQ(remove_directory_at(game, "link"), platform::kErrorPathNotFound);
  EXPECT_EQ(remove_directory_at(game, "held"), platform::kErrorDirNotEmpty);
  EXPECT_EQ(remove_directory_at(game, "missing"), platform::kErrorFileNotFound);
  ::close(game);
  EXPECT_FALSE(fs::exists(root_ / "game" / "data"));
  EXPECT_TRUE(fs::is_symlink(root_ / "game" / "link"));
  EXPECT_EQ(left(root_ / "game" / "held"), (std::set<std::string>{".cache", ".cache/keep"}));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "precious"));
}

}  // namespace
