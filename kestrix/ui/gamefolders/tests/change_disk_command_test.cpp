// The rewrite of stored drive letters: one statement per other configured letter, only the letter
// changes, and a target disk that does not exist changes nothing.
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/download/thread/tests/task_fixture.h"
#include "kestrix/ui/gamefolders/disk_letter_change.h"

namespace {

class change_disk_command : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    services.db = &db;
    // Reads the fixture's member at each call instead of copying it once, so a later change to
    // drives is seen.
    services.drives = [this] { return drives; };
    AddGame(1, "x", 1, 1, "D:\\Games\\X\\");
    AddGame(2, "y", 1, 1, "E:\\Games\\Y\\");
    AddGame(3, "z", 1, 1, "D:\\Games\\Z\\");  // not selected
  }
  // Puts the disk list under test beside folders for D and E only; no other letter gets a folder,
  // which the test of the nonexistent disk relies on.
  void Disks(const std::string& disk) {
    writeConfig("[config]\ndisk=" + disk + "\n[drives]\nD=" + dir.file("d") + "\nE=" + dir.file("e") + "\n");
  }
  kestrix::GameFolderServices services;
};

TEST_F(change_disk_command, RewritesOnlyTheLetterWithOneStatementPerOtherLetter) {
  struct Case {
    const char* disk;
    char16_t letter;
    int statements;
    const char* game1;
    const char* game2;
  };
  // DE$ with target E leaves D as the one other letter, and the $ adds no statement. A list of
  // just E leaves no other letter, so game 1 stays on D although it is selected.
  const Case cases[] = {
      {"DE$", u'E', 1, "E:\\Games\\X\\", "E:\\Games\\Y\\"},
      {"DE$", u'D', 1, "D:\\Games\\X\\", "D:\\Games\\Y\\"},
      {"d, e", u'E', 2, "E:\\Games\\X\\", "E:\\Games\\Y\\"},  // "e" differs from 'E' as written
      {"E", u'E', 0, "D:\\Games\\X\\", "E:\\Games\\Y\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    // The cases share one database, so both paths are put back each time; the last case expects
    // game 1 on D and would otherwise find the E left by the case before.
    db.Execute("UPDATE tGameList SET gsvrpath='D:\\Games\\X\\' WHERE gid=1");
    db.Execute("UPDATE tGameList SET gsvrpath='E:\\Games\\Y\\' WHERE gid=2");
    Disks(c.disk);
    LogCapture log;
    EXPECT_EQ(kestrix::ChangeStoredDiskLetter({1, 2}, c.letter, services), c.statements);
    EXPECT_EQ(countOf(log.text(), "info change disk,effect line="), size_t(c.statements));
    EXPECT_EQ(TextColumn(1, "gsvrpath"), c.game1);
    EXPECT_EQ(TextColumn(2, "gsvrpath"), c.game2);
    // Game 3 starts on D like game 1 but is not in the list passed in, so this shows that the gids
    // limit the rewrite.
    EXPECT_EQ(TextColumn(3, "gsvrpath"), "D:\\Games\\Z\\");
  }
}

TEST_F(change_disk_command, AHundredGamesGoInOneStatement) {
  Disks("DE$");
  std::vector<uint32_t> gids;
  db.Execute("BEGIN");
  for (uint32_t gid = 1000; gid < 1100; ++gid) {
    AddGame(gid, "g", 1, 1, "D:\\mydepot\\" + std::to_string(gid) + "\\");
    gids.push_back(gid);
  }
  db.Execute("COMMIT");
  LogCapture log;
  // Read after the COMMIT, so the statements of the setup stay out of the difference.
  const uint64_t before = db.StatementCount();
  EXPECT_EQ(kestrix::ChangeStoredDiskLetter(gids, u'E', services), 1);
  EXPECT_EQ(db.StatementCount() - before, 1u);
  EXPECT_TRUE(log.has("info change disk,effect line=100")) << log.text();
  // 1099 is the last gid of the list, which shows the single statement reached its end.
  EXPECT_EQ(TextColumn(1099, "gsvrpath"), "E:\\mydepot\\1099\\");
}

TEST_F(change_disk_command, ADiskThatDoesNotExistChangesNothing) {
  // F is listed as a disk but has no folder under [drives], so being listed is not enough for a
  // target.
  Disks("DEF");
  LogCapture log;
  // The result is -1 here, distinct from the 0 of a valid target that needs no statement.
  EXPECT_EQ(kestrix::ChangeStoredDiskLetter({1, 2}, u'F', services), -1);
  EXPECT_TRUE(log.has("error change disk fail,path=F:\\ is not existed")) << log.text();
  EXPECT_EQ(kestrix::ChangeStoredDiskLetter({1, 2}, u'$', services), -1);
  EXPECT_EQ(TextColumn(1, "gsvrpath"), "D:\\Games\\X\\");
}

}  // namespace
