/*
 * Exercises the small dialogs against a temporary config.ini, real folders and scripted message
 * boxes. DialogsTest prepares the environment and the folders of D and E, and ChangeGamePathTest
 * adds a database holding one game. The configuration has to be written before a dialog is
 * constructed, because the constructors read the disks. Most steps call Confirm or PickFolder
 * directly after a non-blocking open() or none at all; only the delete tip runs a modal loop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/ui/dialogs/batch_change_disk.h"
#include "kestrix/ui/dialogs/change_game_path.h"
#include "kestrix/ui/dialogs/del_game_tip.h"
#include "kestrix/ui/dialogs/disk_choose.h"
#include "kestrix/ui/dialogs/download_disks.h"
#include "kestrix/ui/shell/prompter.h"
#include "platform/tests/test_dir.h"

namespace {

namespace fs = std::filesystem;

// A data folder whose config.ini names the game disks; D and E are mapped to folders of the
// test, every query of free space answers 3 GiB.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KX_DATA_DIR", dir.path().c_str(), 1);
    // 3221225472 is 3 * 1024^3, which the dialogs print as 3.00GB.
    setenv("KX_FREE_BYTES", "3221225472", 1);
    fs::create_directories(dir.file("d/games/x"));
    // The quote in this name tests the escaping in Confirm's UPDATE statement.
    fs::create_directories(dir.file("d/games/it's"));
    fs::create_directories(dir.file("e/games/x"));
    previous = SetPrompter(std::make_unique<ScriptedPrompter>("ok"));
  }
  void TearDown() override {
    // Puts back the prompter saved in SetUp, even when a test has installed others since.
    SetPrompter(std::move(previous));
    unsetenv("KX_FREE_BYTES");
    unsetenv("KX_DATA_DIR");
  }
  // Maps D and E whatever disk says, so a letter can be mapped but not configured. The temporary
  // stream closes at the end of the statement, so the file is complete before a dialog reads it.
  void Config(const std::string& disk) {
    std::ofstream(dir.file("config.ini")) << "[config]\ndisk=" << disk << "\n[drives]\nD=" << dir.file("d")
                                          << "\nE=" << dir.file("e") << "\n";
  }
  std::vector<std::string> Items(QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
  }
  // The reference cast throws std::bad_cast if the installed prompter is not the scripted one.
  ScriptedPrompter& Prompts() { return dynamic_cast<ScriptedPrompter&>(Prompter()); }

  platform_test::TestDir dir;
  std::unique_ptr<IPrompter> previous;
};

// Feeds one stored value to both dialogs, which treat it differently: "E,D,Z" comes out sorted in
// DiskChoose but in stored order in CBatchChangeDisk, and "DD" gives one disk item in the first
// and two in the second.
TEST_F(DialogsTest, DiskListsByConfiguredDisks) {
  // Each offered disk shows its free space and its folder; Z and C map to no folder and are
  // never offered, however they are configured.
  const std::string d = "(可用空间:3.00GB)    " + dir.file("d"), e = "(可用空间:3.00GB)    " + dir.file("e");
  // The read field leaves out the Q that the loop adds. C is configured but unmapped, so
  // DiskChoose still offers its automatic entry, while "$" and the empty value leave the list
  // empty.
  struct Case {
    const char* disk;
    std::set<char16_t> read;
    std::vector<std::string> choose;  // DiskChoose items
    std::vector<std::string> batch;   // CBatchChangeDisk items
  } cases[] = {
      {"D, E", {u'D', u'E'}, {"自动", "D" + d, "E" + e}, {"D" + d, "E" + e}},
      {"d", {u'D'}, {"自动", "D" + d}, {"d" + d}},
      {"DD", {u'D'}, {"自动", "D" + d}, {"D" + d, "D" + d}},
      {"E,D,Z", {u'D', u'E', u'Z'}, {"自动", "D" + d, "E" + e}, {"E" + e, "D" + d}},
      {"C", {u'C'}, {"自动"}, {}},
      {"$", {}, {}, {}},
      {"", {}, {}, {}},
  };
  for (const Case& c : cases) {
    Config(c.disk);
    std::set<char16_t> read{u'Q'};  // not emptied first
    ReadDownloadDisks(read);
    std::set<char16_t> expected = c.read;
    expected.insert(u'Q');
    EXPECT_EQ(read, expected) << c.disk;
    DiskChoose choose;
    EXPECT_EQ(Items(choose.Combo()), c.choose) << c.disk;
    // An index of -1 is the combo box's value for no selection.
    EXPECT_EQ(choose.Combo()->currentIndex(), c.choose.empty() ? -1 : 0) << c.disk;
    CBatchChangeDisk batch;
    EXPECT_EQ(Items(batch.Combo()), c.batch) << c.disk;
    EXPECT_EQ(batch.Combo()->currentIndex(), c.batch.empty() ? -1 : 0) << c.disk;
  }
}

// Reuses one dialog for several runs, since each Confirm overwrites the previous result.
TEST_F(DialogsTest, DiskChooseResults) {
  Config("D, E");
  DiskChoose choose;
  choose.open();
  choose.Confirm();
  EXPECT_EQ(choose.result(), QDialog::Accepted);
  EXPECT_EQ(choose.Result(), 0);  // 自动
  // Index 0 is the automatic entry, so index 1 is D.
  choose.Combo()->setCurrentIndex(1);
  choose.open();
  choose.Confirm();
  EXPECT_EQ(choose.Result(), u'D');
  choose.Combo()->setEditText("");
  choose.Confirm();
  EXPECT_EQ(choose.Result(), 0);
  // Esc ends the dialog without a choice.
  choose.open();
  QTest::keyClick(&choose, Qt::Key_Escape);
  EXPECT_EQ(choose.result(), QDialog::Rejected);
  EXPECT_FALSE(choose.isVisible());
}

// Index 1 of "E, d" is the second stored letter, and its lower case has to survive into the
// result.
TEST_F(DialogsTest, BatchChangeDiskResults) {
  Config("E, d");
  CBatchChangeDisk batch;
  batch.Combo()->setCurrentIndex(1);
  batch.open();
  batch.Confirm();
  EXPECT_EQ(batch.result(), QDialog::Accepted);
  EXPECT_EQ(batch.Result(), u'd');  // as stored

  Config("$");
  CBatchChangeDisk none;
  none.open();
  none.Confirm();  // 确定 with no item does nothing
  EXPECT_TRUE(none.isVisible());
  EXPECT_EQ(none.Result(), 0);
  // Confirm left this dialog open, so the test ends it.
  none.done(QDialog::Rejected);
}

// Configures D alone while E stays mapped, which lets the cases tell a disallowed disk from a
// missing folder.
class ChangeGamePathTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    Config("D");
    // A fatal failure in SetUp keeps the test body from running, so no case works without its row.
    ASSERT_EQ(db.Open(), 0);
    ASSERT_EQ(db.Execute("INSERT INTO tGameList (gid,gname,gsvrpath) VALUES (8006,'g','D:\\old\\')"), 1);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a missing row
  // then reads as an empty string.
  std::string Stored() {
    std::vector<std::shared_ptr<DbRow>> rows;
    EXPECT_EQ(db.Query("SELECT gsvrpath FROM tGameList WHERE gid=8006", rows), 1);
    return rows.empty() ? "" : rows[0]->at("gsvrpath").Cast<std::string>();
  }
  // Must stay above db: members are initialised in declaration order and db's settings take this
  // path. It is also destroyed after db.
  platform_test::TestDir dbDir;
  LocalGameDb db{LocalGameDbSettings{dbDir.path(), dbDir.file("no-legacy"), ""}};
};

// Runs each typed path through Confirm against a real database. Closing does not mean success: the
// last two cases, an unknown id and a non-numeric one, show an error and leave the row alone, yet
// still end with Accepted.
TEST_F(ChangeGamePathTest, ConfirmStoresOrRefuses) {
  // E:\games\x exists but its disk is not configured, whereas Q has no folder and fails earlier as
  // missing. The two paths with ".." are expected to be reported as missing, although following
  // the dots on disk would reach real folders.
  struct Case {
    const char* gid;
    const char* typed;
    bool closes;
    const char* stored;
    const char* prompt;  // "" for none
  } cases[] = {
      {"8006", "  D:\\games\\x  ", true, "D:\\games\\x", ""},
      {"8006", "D:\\games\\it's", true, "D:\\games\\it's", ""},
      {"8006", "d:/games/x/", true, "d:/games/x/", ""},
      {"8006", "D:\\games\\missing", false, "D:\\old\\", "游戏路径不存在：D:\\games\\missing"},
      {"8006", "E:\\games\\x", false, "D:\\old\\", "路径不是游戏盘：E:\\games\\x"},
      {"8006", "Q:\\games\\x", false, "D:\\old\\", "游戏路径不存在：Q:\\games\\x"},
      {"8006", "D:\\..\\d\\games", false, "D:\\old\\", "游戏路径不存在：D:\\..\\d\\games"},
      {"8006", "D:\\", false, "D:\\old\\", "路径不能是盘符根目录：D:\\"},
      {"8006", " D:\\games\\.. ", false, "D:\\old\\", "游戏路径不存在： D:\\games\\.. "},
      {"8006", "D:", false, "D:\\old\\", "路径不能是盘符根目录：D:"},
      {"8007", "D:\\games\\x", true, "D:\\old\\", "修改游戏路径错误：D:\\games\\x"},
      {"8006 OR 1=1", "D:\\games\\x", true, "D:\\old\\", "修改游戏路径错误：D:\\games\\x"},
  };
  for (const Case& c : cases) {
    // An earlier case may have stored a new path, so the row is reset first.
    ASSERT_EQ(db.Execute("UPDATE tGameList SET gsvrpath='D:\\old\\'"), 1);
    // A fresh prompter keeps the messages of one case out of the next.
    SetPrompter(std::make_unique<ScriptedPrompter>("ok"));
    // Passing the fixture's database in keeps the process-wide one out of the test.
    CChangeGamePath dialog(nullptr, [&](const std::string& sql) { return db.Execute(sql); });
    dialog.SetGameIdText(c.gid);
    dialog.SetPath("D:\\old\\");
    EXPECT_EQ(dialog.Edit()->text(), "D:\\old\\");
    dialog.Edit()->setText(QString::fromUtf8(c.typed));
    dialog.open();
    dialog.Confirm();
    EXPECT_EQ(!dialog.isVisible(), c.closes) << c.typed;
    if (c.closes) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.typed;
      EXPECT_EQ(dialog.Path(), QString::fromUtf8(c.typed).trimmed()) << c.typed;
    }
    EXPECT_EQ(Stored(), c.stored) << c.typed;
    const auto& prompts = Prompts().Prompts();
    if (*c.prompt) {
      // Has to be fatal, because the next lines read prompts[0].
      ASSERT_EQ(prompts.size(), 1u) << c.typed;
      EXPECT_EQ(prompts[0].text.toStdString(), c.prompt);
      EXPECT_EQ(prompts[0].caption, AppCaption());
    } else {
      EXPECT_TRUE(prompts.empty()) << c.typed;
    }
    dialog.done(QDialog::Rejected);
  }
}

// The picker's answer carries blanks on both sides to test the trimming, and its quote must come
// through unescaped, since escaping belongs to the SQL alone.
TEST_F(ChangeGamePathTest, PickedFolderBecomesTheWindowsPath) {
  CChangeGamePath dialog(nullptr, [&](const std::string& sql) { return db.Execute(sql); });
  dialog.SetPath("D:\\games\\x");
  QString started;
  dialog.SetFolderPicker([&](QWidget*, const QString& start) {
    started = start;
    return QString::fromStdString(" " + dir.file("d/games/it's") + " ");
  });
  dialog.PickFolder();
  EXPECT_EQ(started.toStdString(), dir.file("d/games/x"));
  EXPECT_EQ(dialog.Path(), "D:\\games\\it's");
  EXPECT_EQ(dialog.Edit()->text(), "D:\\games\\it's");
  dialog.SetFolderPicker([](QWidget*, const QString&) { return QString(); });  // cancelled
  dialog.PickFolder();
  EXPECT_EQ(dialog.Path(), "D:\\games\\it's");
}

// exec() blocks, so the key presses come from a zero timer that fires once its event loop is
// running.
TEST(DelGameTip, SurvivesEnterAndEscUntilItsOwnerEndsIt) {
  CDelGameTip tip;
  EXPECT_FALSE(tip.isVisible());
  int result = -1;
  QTimer::singleShot(0, &tip, [&] {
    QTest::keyClick(&tip, Qt::Key_Escape);
    QTest::keyClick(&tip, Qt::Key_Return);
    QTest::keyClick(&tip, Qt::Key_Enter, Qt::KeypadModifier);
    tip.close();
    // QDialog handles a close request by calling reject(), which is empty here, so the tip has to
    // be still visible.
    EXPECT_TRUE(tip.isVisible());
    // done() does not pass through the overridden accept() and reject(), so it does end exec().
    tip.done(QDialog::Rejected);
  });
  result = tip.exec();
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_FALSE(tip.isVisible());
  EXPECT_TRUE(tip.windowFlags() & Qt::FramelessWindowHint);
}

}  // namespace
