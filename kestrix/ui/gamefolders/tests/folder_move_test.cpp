// MoveGameFolder: rename on one file system, copy then delete across two, and what a failure or
// a cancel leaves (nothing at the target, the source whole).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/ui/gamefolders/folder_move.h"
#include "kestrix/ui/gamefolders/tests/other_file_system.h"
#include "platform/tests/test_dir.h"
#include "platform/win_error.h"

namespace {

namespace fs = std::filesystem;

// Every entry below a folder with what it holds: file data, link target or "<dir>", and its mode.
std::map<std::string, std::string> Tree(const std::string& root) {
  // Two trees compare equal only when paths, contents and modes all match; the map sorts by path,
  // so the order in which the disk lists entries does not matter. The root's own mode and the file
  // times are not recorded.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    // lstat describes a link itself; stat would follow data/link and record the contents of
    // game.exe.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // Only regular files are read: opening a pipe for reading would wait for a writer.
    std::string what = S_ISLNK(st.st_mode)  ? "-> " + fs::read_symlink(it->path()).string()
                       : S_ISDIR(st.st_mode) ? "<dir>"
                       : S_ISREG(st.st_mode) ? platform_test::readFile(it->path().string())
                                             : "<other>";
    out[rel] = what + " mode " + std::to_string(st.st_mode & 07777);
  }
  return out;
}

// D and E start as two folders of one test directory, so a rename can do the move; a test that
// needs the copy calls OtherDisk first. source is the snapshot that the tests compare with
// afterwards.
class folder_move : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("d/mydepot/8006/data/sub"));
    // 3 MiB, so that 1 MiB chunks give three steps and a cancel can arrive inside the file.
    platform_test::writeFile(dir.file("d/mydepot/8006/game.exe"), std::string(3 << 20, 'g'));
    platform_test::writeFile(dir.file("d/mydepot/8006/data/a.pak"), "pak");
    platform_test::writeFile(dir.file("d/mydepot/8006/data/sub/empty"), "");
    ::chmod(dir.file("d/mydepot/8006/data/a.pak").c_str(), 0640);
    // The link is relative: from data it leads to the game folder's own game.exe, wherever that
    // folder is moved.
    fs::create_symlink("../game.exe", dir.file("d/mydepot/8006/data/link"));
    // Access and modification time, set after the file is written because writing would renew the
    // latter.
    struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    ::utimensat(AT_FDCWD, dir.file("d/mydepot/8006/game.exe").c_str(), old, 0);
    drives.set('D', dir.file("d"));
    fs::create_directories(dir.file("e"));
    drives.set('E', dir.file("e"));
    source = Tree(dir.file("d/mydepot/8006"));
  }
  // E on another file system; false when this machine offers none.
  bool OtherDisk() {
    if (other.path().empty()) return false;
    drives.set('E', other.path());
    return true;
  }
  // Looks the letter up at each call, so it follows a test that maps E anew.
  std::string E(const std::string& rel) const { return (drives.folderOf('E').value() + "/") + rel; }

  // other is built from dir.path(), so dir must be declared before it.
  platform_test::TestDir dir;
  OtherFileSystemFolder other{dir.path()};
  platform::DriveMap drives;
  std::map<std::string, std::string> source;
};

TEST_F(folder_move, RenamesOnOneFileSystem) {
  const kestrix::FolderMoveResult r = kestrix::MoveGameFolder(u"D:\\mydepot\\8006\\", u"E:\\mydepot\\8006", drives);
  ASSERT_EQ(r.code, 0u) << r.message;
  EXPECT_TRUE(r.renamed);
  EXPECT_EQ(Tree(E("mydepot/8006")), source);
  EXPECT_FALSE(fs::exists(dir.file("d/mydepot/8006")));
}

TEST_F(folder_move, CopiesAcrossFileSystemsKeepingTimesModesAndLinks) {
  if (!OtherDisk()) GTEST_SKIP() << "no second file system";
  std::vector<kestrix::FolderMoveProgress> seen;
  kestrix::FolderMoveOptions options;
  options.chunkBytes = 1 << 20;
  options.progress = [&](const kestrix::FolderMoveProgress& p) { seen.push_back(p); };
  const kestrix::FolderMoveResult r =
      kestrix::MoveGameFolder(u"D:\\mydepot\\8006\\", u"E:\\mydepot\\8006", drives, options);
  ASSERT_EQ(r.code, 0u) << r.message;
  EXPECT_FALSE(r.renamed);
  EXPECT_EQ(Tree(E("mydepot/8006")), source);
  struct stat st {};
  ASSERT_EQ(::stat(E("mydepot/8006/game.exe").c_str(), &st), 0);
  // Tree records no times, so the modification time set in SetUp is checked apart.
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_FALSE(fs::exists(dir.file("d/mydepot/8006")));
  // Only the game folder goes; the folder that held it stays.
  EXPECT_TRUE(fs::exists(dir.file("d/mydepot")));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().bytesDone, seen.back().bytesTotal);
  // game.exe has 3,145,728 bytes and a.pak 3, together 3,145,731; the empty file and the link add
  // nothing.
  EXPECT_EQ(seen.back().bytesTotal, uint64_t(3 << 20) + 3);
  // game.exe, a.pak, empty and the link: a link counts as a file, a folder does not.
  EXPECT_EQ(seen.back().filesDone, 4u);
  EXPECT_GE(seen.size(), 4u) << "the 3 MiB file reports each 1 MiB chunk";
}

// A cancel after the first chunk and a failure in the middle (a pipe cannot be copied) end the
// same way: no copy, no folder made for it, the source whole.
TEST_F(folder_move, ACancelOrAFailureLeavesTheSourceWholeAndNoCopy) {
  if (!OtherDisk()) GTEST_SKIP() << "no second file system";
  struct Case {
    const char* name;
    bool cancel;
    uint32_t code;
  };
  // The cancel must run first: the pipe stays in the source, and its failure could otherwise end
  // the cancel run.
  for (const Case& c : {Case{"cancel", true, platform::kErrorCancelled}, Case{"pipe", false, platform::kErrorNotSupported}}) {
    SCOPED_TRACE(c.name);
    if (!c.cancel) {
      ASSERT_EQ(::mkfifo(dir.file("d/mydepot/8006/data/sub/pipe").c_str(), 0600), 0);
      // The snapshot is renewed with the pipe in it, since the failed move has to leave that too.
      source = Tree(dir.file("d/mydepot/8006"));
    }
    std::atomic<bool> cancel{false};
    kestrix::FolderMoveOptions options;
    options.chunkBytes = 1 << 20;
    options.cancel = &cancel;
    options.progress = [&](const kestrix::FolderMoveProgress& p) {
      // A report with no bytes done yet does not cancel, so some data has been copied when the
      // flag is set.
      if (c.cancel && p.bytesDone > 0) cancel = true;
    };
    LogCapture log;
    const kestrix::FolderMoveResult r =
        kestrix::MoveGameFolder(u"D:\\mydepot\\8006\\", u"E:\\deep\\mydepot\\8006", drives, options);
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_FALSE(fs::exists(E("deep"))) << "the folders made for the target go too";
    EXPECT_EQ(Tree(dir.file("d/mydepot/8006")), source);
    if (!c.cancel) {
      EXPECT_NE(log.text().find("error move game folder D:\\mydepot\\8006\\ to"), std::string::npos);
    }
  }
}

// A target disk that fills up in the middle of the copy (a 1 MiB tmpfs that
// tests/move_across_tmpfs.sh mounts for this test; skipped elsewhere).
TEST_F(folder_move, AFullTargetDiskLeavesTheSourceWholeAndTheDiskEmpty) {
  const char* small = std::getenv("KX_TEST_SMALL_TMPFS");
  if (small == nullptr) GTEST_SKIP() << "no small tmpfs";
  drives.set('E', small);
  const kestrix::FolderMoveResult r = kestrix::MoveGameFolder(u"D:\\mydepot\\8006\\", u"E:\\mydepot\\8006", drives);
  EXPECT_EQ(r.code, platform::kErrorDiskFull) << r.message;
  EXPECT_EQ(Tree(dir.file("d/mydepot/8006")), source);
  EXPECT_TRUE(fs::is_empty(small));
}

TEST_F(folder_move, RefusesWhatIsNoGameFolderOrAnExistingTarget) {
  fs::create_directories(E("taken/x"));
  fs::create_directories(dir.file("outside/game"));
  // D:\linked\game is a real folder, but it is reached through a link that leaves D's folder.
  fs::create_symlink(dir.file("outside"), dir.file("d/linked"));
  struct Case {
    const char16_t* from;
    const char16_t* to;
    uint32_t code;
  };
  // In the third row mydepot\..\.. goes down one level and up two, which ends above D's folder.
  // E:\x is free, so the rows that name it are refused for their source; the other two have a good
  // source and a bad target.
  const Case cases[] = {
      {u"D:\\", u"E:\\x", platform::kErrorAccessDenied},                  // a disk itself
      {u"D:\\mydepot\\8006\\", u"E:\\", platform::kErrorAccessDenied},    // onto a disk itself
      {u"D:\\mydepot\\..\\..", u"E:\\x", platform::kErrorInvalidName},    // out of the disk
      {u"Q:\\mydepot\\8006", u"E:\\x", platform::kErrorPathNotFound},     // no such disk
      {u"D:\\mydepot\\missing", u"E:\\x", platform::kErrorPathNotFound},  //
      {u"D:\\linked\\game", u"E:\\x", platform::kErrorAccessDenied},      // through a link
      {u"D:\\mydepot\\8006", u"E:\\taken", platform::kErrorAlreadyExists},
  };
  for (const Case& c : cases) {
    const kestrix::FolderMoveResult r = kestrix::MoveGameFolder(c.from, c.to, drives);
    EXPECT_EQ(r.code, c.code) << r.message;
  }
  // The cases share one set of folders, so a refusal that moved or made something shows up here.
  EXPECT_EQ(Tree(dir.file("d/mydepot/8006")), source);
  EXPECT_TRUE(fs::exists(E("taken/x")));
  EXPECT_TRUE(fs::exists(dir.file("outside/game")));
  EXPECT_FALSE(fs::exists(E("x")));
}

}  // namespace
