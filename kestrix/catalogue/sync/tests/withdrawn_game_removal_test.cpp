/*
 * Checks how withdrawn games are removed, first the folder deletion alone and then the whole
 * removal against a test database. A drive map points D: into a temporary directory, so
 * Windows-style paths from the catalogue act on real files there. For each withdrawn game the task
 * must stop first; only then do the notice, the row and, if asked for, the folder follow. Fakes
 * record the task and notice calls. Files outside the mapped disk must survive every case.
 */
#include <gtest/gtest.h>

#include "kestrix/common/tests/log_capture.h"
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "kestrix/catalogue/db/tests/game_db_fixture.h"
#include "kestrix/catalogue/sync/folder_tree_delete.h"
#include "kestrix/catalogue/sync/withdrawn_game_removal.h"
#include "platform/win_error.h"

namespace fs = std::filesystem;
using kestrix::CatalogGame;
using kestrix::CatalogueMap;

namespace {

// A refused game is recorded too, so calls lists every attempt and not just the successful ones.
class FakeTasks : public kestrix::ITaskDeleter {
 public:
  bool DeleteTask(uint32_t gid) override {
    calls.push_back(gid);
    return !refused.count(gid);
  }
  std::set<uint32_t> refused;
  std::vector<uint32_t> calls;
};

class FakeNotifier : public kestrix::IRemovalNotifier {
 public:
  int NotifyRemoveGame(uint32_t gid, uint8_t flag) override {
    // The flag is stored as an int, so the expected pairs can be written with plain numbers.
    calls.emplace_back(gid, flag);
    return -1;  // an unreachable game service must not keep the row
  }
  std::vector<std::pair<uint32_t, int>> calls;
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  platform_test::writeFile(p.string(), "x");
}

// A game disk "D:" mapped to <tmp>/d, with a game folder holding a read-only subfolder with a
// read-only file, and a folder outside the disk.
class FolderTest : public ::testing::Test {
 protected:
  // The files come first, as nothing can be created in the folder once it is read-only. Deleting
  // an entry needs write permission on its parent folder, so the deletion has to deal with the
  // folder's mode and not only the file's.
  void SetUp() override {
    disk = fs::path(dir.path()) / "d";
    outside = fs::path(dir.path()) / "outside";
    touch(disk / "games" / "8006" / "bin" / "game.exe");
    touch(disk / "games" / "8006" / "ro" / "locked.dat");
    touch(outside / "keep.txt");
    fs::permissions(disk / "games" / "8006" / "ro" / "locked.dat", fs::perms::owner_read);
    fs::permissions(disk / "games" / "8006" / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(drives.set('D', disk.string()));
  }
  platform_test::TestDir dir;
  fs::path disk, outside;
  platform::DriveMap drives;
};

// One link to a folder and one to a file lie inside the tree. Both must disappear as links while
// their targets stay.
TEST_F(FolderTest, DeletesTheWholeTreeAndNeverFollowsLinks) {
  fs::create_directory_symlink(outside, disk / "games" / "8006" / "bin" / "link");
  fs::create_symlink(outside / "keep.txt", disk / "games" / "8006" / "file-link");
  // The lower-case drive letter and the trailing separator must still match the mapped D: folder.
  EXPECT_EQ(kestrix::DeleteFolderTree(u"d:\\games\\8006\\", drives), 0u);
  EXPECT_FALSE(fs::exists(disk / "games" / "8006"));
  EXPECT_TRUE(fs::exists(disk / "games"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// Each path must be refused with its own code, and the files are checked again after every case,
// so a refusal that had already deleted something would show up at the case that caused it.
TEST_F(FolderTest, RefusesPathsOutsideAGameFolderBeforeTouchingAnything) {
  fs::create_directory_symlink(outside, disk / "games" / "linked");
  fs::create_directory_symlink(outside, disk / "via");
  struct Case {
    const char* name;
    std::u16string path;
    uint32_t code;
  } cases[] = {
      {"parent step", u"D:\\games\\..\\games\\8006", platform::kErrorInvalidName},
      {"parent step out of the disk", u"D:\\..\\outside", platform::kErrorInvalidName},
      {"no drive", u"\\games\\8006", platform::kErrorInvalidName},
      {"disk root", u"D:\\", platform::kErrorAccessDenied},
      {"disk root without separator", u"D:", platform::kErrorAccessDenied},
      {"unmapped disk", u"E:\\games\\8006", platform::kErrorPathNotFound},
      {"folder is a link", u"D:\\games\\linked", platform::kErrorAccessDenied},
      {"link on the way", u"D:\\via\\keep.txt", platform::kErrorAccessDenied},
      {"a file", u"D:\\games\\8006\\bin\\game.exe", platform::kErrorAccessDenied},
      {"missing folder", u"D:\\games\\9999", platform::kErrorPathNotFound},
      {"line break in a name", u"D:\\games\\86\nerror forged", platform::kErrorInvalidName},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kestrix::DeleteFolderTree(c.path, drives), c.code);
    EXPECT_TRUE(fs::exists(disk / "games" / "8006" / "bin" / "game.exe"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  }
  EXPECT_EQ(kestrix::DeleteFolderTree(u"", drives), 0u);
  // A name from the catalogue cannot start a log line of its own.
  EXPECT_NE(log.text().find("86\\nerror forged"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("\nerror forged"), std::string::npos);
}

// A deletetype of 2 asks for the folder to be deleted too, while 1 removes only the row and the
// task.
CatalogGame withdrawn(uint32_t gid, uint32_t deletetype) {
  CatalogGame g;
  g.gid = gid;
  g.idcdelete = 1;
  g.deletetype = deletetype;
  return g;
}

class RemovalTest : public GameDbTest {
 protected:
  void SetUp() override {
    GameDbTest::SetUp();
    disk = fs::path(dir.path()) / "d";
    ASSERT_TRUE(drives.set('D', disk.string()));
  }
  // Collects and removes in one step, so a test passes a whole catalogue and games that are not
  // withdrawn have to be filtered out on the way.
  void remove(const CatalogueMap& catalogue) {
    kestrix::RemoveWithdrawnGames(db, kestrix::CollectWithdrawnGames(catalogue), tasks, notifier, drives);
  }
  fs::path disk;
  platform::DriveMap drives;
  FakeTasks tasks;
  FakeNotifier notifier;
};

// Four games cover the combinations: 1 loses its row but keeps its folder, 2 loses both, 3 is not
// withdrawn and stays, and 4 is withdrawn without ever having had a row.
TEST_F(RemovalTest, WithdrawnGamesLeaveTheTableAndTheirFolderOnlyWhenAsked) {
  for (uint32_t gid : {1, 2, 3}) {
    touch(disk / "g" / std::to_string(gid) / "a.txt");
    seed(gid, 1, 1, "D:\\g\\" + std::to_string(gid) + "\\");
  }
  touch(fs::path(dir.path()) / "outside" / "keep.txt");
  // A link inside the folder about to be deleted leads out of the disk; keep.txt behind it must
  // still exist at the end.
  fs::create_directory_symlink(fs::path(dir.path()) / "outside", disk / "g" / "2" / "escape");
  CatalogGame present;
  present.gid = 3;
  remove({{1, withdrawn(1, 1)}, {2, withdrawn(2, 2)}, {3, present}, {4, withdrawn(4, 2)}});

  EXPECT_EQ(tasks.calls, (std::vector<uint32_t>{1, 2, 4}));  // 4 has no row: only its task goes
  EXPECT_EQ(notifier.calls, (std::vector<std::pair<uint32_t, int>>{{1, 0}, {2, 0}}));
  EXPECT_EQ(column("SELECT gid FROM tGameList"), "3");
  EXPECT_TRUE(fs::exists(disk / "g" / "1" / "a.txt"));  // deletetype 1 keeps the folder
  EXPECT_FALSE(fs::exists(disk / "g" / "2"));
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "outside" / "keep.txt"));
  EXPECT_TRUE(fs::exists(disk / "g" / "3" / "a.txt"));
}

// A task that will not stop may still be using the folder, so game 5 keeps its row, status and
// files and no notice goes out. Game 6 in the same call is removed as usual, so one refusal does
// not hold up the others.
TEST_F(RemovalTest, AGameWhoseTaskCannotStopIsLeftWhole) {
  touch(disk / "g" / "5" / "a.txt");
  seed(5, 2, 0, "D:\\g\\5");
  seed(6, 1, 0, "D:\\g\\6");
  tasks.refused = {5};
  remove({{5, withdrawn(5, 2)}, {6, withdrawn(6, 1)}});
  EXPECT_EQ(notifier.calls, (std::vector<std::pair<uint32_t, int>>{{6, 0}}));
  // The status is still the 2 it was seeded with, so the row was not even updated.
  EXPECT_EQ(column("SELECT gid||':'||status FROM tGameList"), "5:2");
  EXPECT_TRUE(fs::exists(disk / "g" / "5" / "a.txt"));

  tasks.refused = {5, 6};  // nothing to remove: no query, no notice
  notifier.calls.clear();
  remove({{5, withdrawn(5, 2)}, {6, withdrawn(6, 1)}});
  EXPECT_TRUE(notifier.calls.empty());
  EXPECT_EQ(column("SELECT gid FROM tGameList"), "5");
}

}  // namespace
