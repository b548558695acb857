// Menu 136 and the page's own commands: open folder, change path, update, repair, announce,
// and the hook points of the deletion, move and disk-letter commands.
#include <QMenu>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/download/disk/game_disks.h"

#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/pages/downloaded/tests/page_fixture.h"
#include "kestrix/ui/shell/um_messages.h"

namespace downloaded_test {
namespace {

using downloaded_page_menu = PageTest;
using downloaded_page_commands = PageTest;

// "text" for an enabled item, "(text)" for a greyed one, "-" for a separator; a submenu as
// "text[...]".
std::string Describe(const QMenu& menu) {
  // Submenus go through the same function, so a single string comparison checks order, separators,
  // greying and nesting of a whole menu.
  std::string out;
  for (QAction* a : menu.actions()) {
    if (!out.empty()) out += " ";
    if (a->isSeparator()) {
      out += "-";
      continue;
    }
    std::string text = a->text().toStdString();
    // The cut is at the first run of four blanks; a text without one is kept whole, because find
    // then returns npos.
    text = text.substr(0, text.find("    "));  // a disk's folder follows its letter
    out += a->isEnabled() ? text : "(" + text + ")";
    if (a->menu()) out += "[" + Describe(*a->menu()) + "]";
  }
  return out;
}

// One page serves all the cases: only the configured disks, the selection and the clicked row
// change between them, and the menu is built anew each time.
TEST_F(downloaded_page_menu, ItemsFollowTheSelectionAndTheConfiguredDisks) {
  Insert({{8006, "on d", 1, 1024, 3, "D:\\mydepot\\8006\\"},
          {8007, "deleting", 7, 1024, 2},
          {8008, "on c", 1, 1024, 1, " C:\\games\\8008\\"}});
  Make();
  HandOver();  // first load: the game being deleted is listed
  struct Case {
    const char* what;
    // Letter case, separators and order do not matter: "cd$" and "D, e, C$" both offer C first and
    // then D.
    std::string disk;
    std::vector<uint32_t> selected;
    // The clicked row, not the selection, decides which target disk is greyed: with 8006 on D
    // selected but no row clicked, both C and D stay enabled.
    uint32_t clicked;  // 0: not on a row
    std::string menu;  // "" : no menu, the message instead
  } cases[] = {
      {"nothing selected", "cd$", {}, 0,
       "(打开目录) - 修改路径 (更新游戏) (修复游戏) (删除游戏) 批量修改下载盘符"},
      {"two selected", "cd$", {8006, 8008}, 8006, "(打开目录) - 修改路径 更新游戏 修复游戏 删除游戏 批量修改下载盘符"},
      {"a game being deleted", "cd$", {8007}, 8007,
       "打开目录 - (修改路径) (更新游戏) (修复游戏) (删除游戏) 批量修改下载盘符"},
      {"a game on D", "cd$", {8006}, 8006,
       "打开目录 - 修改路径 更新游戏 修复游戏 删除游戏 批量修改下载盘符 移动游戏[到C盘 - (到D盘)]"},
      // E maps to no folder: not offered.
      {"a game on C, blanks before its path", "D, e, C$", {8008}, 8008,
       "打开目录 - 修改路径 更新游戏 修复游戏 删除游戏 批量修改下载盘符 移动游戏[(到C盘) - 到D盘]"},
      {"clicked beside the rows", "cd$", {8006}, 0,
       "打开目录 - 修改路径 更新游戏 修复游戏 删除游戏 批量修改下载盘符 移动游戏[到C盘 - 到D盘]"},
      {"no disk configured", "$", {8006}, 8006, ""},
      {"only disks without a folder", "EF", {8006}, 8006, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config(c.disk);
    std::vector<int> rows;
    for (uint32_t g : c.selected) rows.push_back(RowOf(g));
    Select(rows);
    DownloadedMenu built = page->BuildContextMenu(c.clicked ? RowOf(c.clicked) : -1);
    if (c.menu.empty()) {
      // Without a usable disk the result carries the noDisk flag and a null menu, so a caller must
      // test for that before showing anything.
      EXPECT_TRUE(built.noDisk);
      EXPECT_FALSE(built.menu);
      continue;
    }
    ASSERT_TRUE(built.menu);
    EXPECT_EQ(Describe(*built.menu), c.menu);
  }
  // A right click without a configured disk shows the message instead of the menu.
  Config("$");
  Select({RowOf(8006)});
  // Emitting the signal with the centre of the row's first cell runs the page's own right-click
  // handler, which gets a position and not a row; the cases above bypass it.
  emit page->List()->customContextMenuRequested(page->List()->visualRect(page->List()->model()->index(RowOf(8006), 0)).center());
  ASSERT_FALSE(Prompts().Prompts().empty());
  EXPECT_EQ(Prompts().Prompts().back().caption.toStdString() + "|" + Prompts().Prompts().back().text.toStdString(),
            "本地游戏|未设置下载盘");
  // The submenu's items carry 1031 + letter.
  Config("cd$");
  Select({RowOf(8006)});
  DownloadedMenu built = page->BuildContextMenu(RowOf(8006));
  // The move submenu is the last entry, and it is there only because a single game that is not
  // being deleted is selected.
  QMenu* move = built.menu->actions().back()->menu();
  ASSERT_TRUE(move);
  // 'C' is 67, so the item carries 1098; OnCommand gets the letter back from that number.
  EXPECT_EQ(move->actions().front()->data().toInt(), 1031 + 'C');
  EXPECT_EQ(move->actions().front()->text().toStdString(), "到C盘    " + dir.file("c"));
}

TEST_F(downloaded_page_menu, TheDiskTextIsReadTo143Characters) {
  Insert({{8006, "on d"}});
  Make();
  HandOver();
  Select({0});
  // 143 fillers put the D at index 143, just past the last index read, 142; with 142 fillers below
  // it sits on that index and counts.
  Config(std::string(143, '$') + "D");  // the letter lies beyond the 143 characters read
  EXPECT_TRUE(page->BuildContextMenu(0).noDisk);
  Config(std::string(142, '$') + "D");
  EXPECT_FALSE(page->BuildContextMenu(0).noDisk);
}

TEST_F(downloaded_page_commands, UpdateAndRepairQueueTheSelectedGamesAndTellThePages) {
  Insert({{8049, "kestrix"}, {8006, "a"}, {8007, "deleting", 7}, {8008, "refused"}});
  SlotRecorder mainWindow(AppShell::kMainWindow), allGames(AppShell::PageSlot(0));
  Make();
  HandOver();
  // The fake queue leaves this gid out of the queued set, which is how the page learns that a game
  // was not taken.
  tasks->refuse = {8008};

  LogCapture log;
  Select({RowOf(8049), RowOf(8006)});
  page->OnCommand(32785);  // 更新游戏: the update package goes only when alone
  ASSERT_EQ(tasks->batches.size(), 1u);
  // 8049 was selected too but is in neither the batch nor the single tasks.
  EXPECT_EQ(tasks->batches[0], (std::set<uint32_t>{8006}));
  EXPECT_FALSE(tasks->batchForce[0]);
  EXPECT_TRUE(tasks->singles.empty());
  EXPECT_EQ(db->QueryInt("SELECT status FROM tGameList WHERE gid=8006"), 5);
  EXPECT_TRUE(log.has("info ※ dokdlg begin add task,gids=8006,force=false"));
  EXPECT_TRUE(log.has("info ※ dokdlg add tasks end,succeed gids=(8006,),force=false"));
  // The recorders are read only after the event loop has run, since the page's messages are
  // delivered through it.
  QCoreApplication::processEvents();
  ASSERT_EQ(mainWindow.messages.size(), 1u);
  EXPECT_EQ(mainWindow.messages[0].msg, UM_GAME_STATUS_CHANGED);
  // The message carries the gid in w and the new status in l, the same 5 that was written to the
  // database.
  EXPECT_EQ(mainWindow.messages[0].w, 8006u);
  EXPECT_EQ(mainWindow.messages[0].l, 5);
  ASSERT_EQ(allGames.messages.size(), 1u);
  EXPECT_EQ(allGames.messages[0].msg, UM_ALL_GAMES_RELOAD);

  // A game being deleted is left out; one the manager does not queue keeps its status.
  Select({RowOf(8007), RowOf(8008)});
  page->OnCommand(32777);  // 修复游戏
  ASSERT_EQ(tasks->batches.size(), 2u);
  EXPECT_EQ(tasks->batches[1], (std::set<uint32_t>{8008}));
  EXPECT_TRUE(tasks->batchForce[1]);
  // Status 5 is written only for gids the manager reports as queued, so the refused game stays at
  // 1 and, as the unchanged message count below shows, no page is told of it.
  EXPECT_EQ(db->QueryInt("SELECT status FROM tGameList WHERE gid=8008"), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(mainWindow.messages.size(), 1u);

  Select({RowOf(8049)});
  page->OnCommand(32777);  // 修复游戏: the update package alone goes as one forced task
  ASSERT_EQ(tasks->singles.size(), 1u);
  EXPECT_EQ(tasks->singles[0].gid, 8049u);
  EXPECT_TRUE(tasks->singles[0].force);
  EXPECT_FALSE(tasks->singles[0].repair);
  EXPECT_EQ(db->QueryInt("SELECT status FROM tGameList WHERE gid=8049"), 5);

  tasks->accept = false;  // the manager refuses the update package
  // 8049 is still selected, so this update is again a single task; the fake records the call even
  // though it refuses it.
  page->OnCommand(32785);
  EXPECT_TRUE(log.has("info ※ add kestrix task error"));

  Select({RowOf(8007)});  // only a game being deleted: nothing is queued
  page->OnCommand(32777);
  // Once the game in status 7 is left out the set is empty, and the manager is not called at all.
  // The two batches and the two singles, one accepted and one refused, all come from the steps
  // above.
  EXPECT_EQ(tasks->batches.size(), 2u);
  EXPECT_EQ(tasks->singles.size(), 2u);
}

// The number of selected games is checked before their status: 8006 with 8007 gets the "only one
// game" message although 8007 is being deleted. An empty selection is ignored without a message.
TEST_F(downloaded_page_commands, ChangePathTakesOneGameNotBeingDeletedAndReloadsAfterwards) {
  Insert({{8006, "a", 1, 1024, 2}, {8007, "b", 7, 1024, 1}});
  Make();
  HandOver();
  struct Case {
    std::vector<uint32_t> selected;
    std::string prompt;  // caption|text of the message or of the dialog
  } cases[] = {
      {{}, ""},
      {{8006, 8007}, "修改游戏|只能选择一个游戏"},
      {{8007}, "修改游戏|执行失败，游戏正在被删除"},
      {{8006}, "|<dialog>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    // Prompts pile up over the cases, so each case compares with the count taken just before its
    // command.
    const size_t before = Prompts().Prompts().size();
    // Cleared for each case, so that a set event afterwards can only be blamed on what happened
    // since, and not on an earlier case.
    page->Shared()->reload->reset();
    std::vector<int> rows;
    for (uint32_t g : c.selected) rows.push_back(RowOf(g));
    Select(rows);
    page->OnCommand(32797);
    const auto& prompts = Prompts().Prompts();
    if (c.prompt.empty()) {
      EXPECT_EQ(prompts.size(), before);
      continue;
    }
    ASSERT_EQ(prompts.size(), before + 1);
    const std::string text = prompts.back().text.toStdString();
    // An opened dialog is recorded as a prompt with this text. Only that path asks for a reload;
    // the two refusals must leave the event unset.
    if (text == "<dialog>") {
      EXPECT_EQ(text, "<dialog>");
      EXPECT_TRUE(page->Shared()->reload->isSet());
    } else {
      EXPECT_EQ(prompts.back().caption.toStdString() + "|" + text, c.prompt);
      EXPECT_FALSE(page->Shared()->reload->isSet());
    }
  }
}

TEST_F(downloaded_page_commands, OpenFolderAsksTheDesktopForTheMappedFolder) {
  Insert({{8006, "a", 1, 1024, 2, "D:\\mydepot\\8006\\"}, {8007, "b", 1, 1024, 1, "Q:\\x\\"}});
  Make();
  HandOver();
  Select({RowOf(8006), RowOf(8007)});
  page->OnCommand(32776);
  ASSERT_EQ(shell->opened.size(), 1u);
  // The mapped folder replaces "D:" and the backslashes become slashes. Two rows are selected, yet
  // one folder is opened, that of 8006.
  EXPECT_EQ(shell->opened[0].toStdString(), dir.file("d") + "/mydepot/8006/");
  EXPECT_TRUE(page->RememberedSelection().empty());
  // Counted here so that only the two failures below are measured.
  const size_t quiet = Prompts().Prompts().size();
  // Failures show in the window: a drive without a mapping reaches no desktop; a desktop
  // without a file manager refuses.
  Select({RowOf(8007)});
  page->OnCommand(32776);
  EXPECT_EQ(shell->opened.size(), 1u);
  shell->answer = false;
  Select({RowOf(8006)});
  page->OnCommand(32776);
  // The refused request still reached the desktop, hence two entries, whereas the unmapped drive Q
  // was stopped before it.
  EXPECT_EQ(shell->opened.size(), 2u);
  const auto& prompts = Prompts().Prompts();
  ASSERT_EQ(prompts.size(), quiet + 2);
  EXPECT_EQ(prompts[quiet].caption, QStringLiteral("打开目录"));
  // The message shows the path as stored in the record, not the mapped folder, with the reason on
  // a second line.
  EXPECT_EQ(prompts[quiet].text.toStdString(), "无法打开目录 Q:\\x\\\n" + UnmappedDiskText(u'Q'));
  EXPECT_EQ(prompts[quiet + 1].text.toStdString(),
            "无法打开目录 D:\\mydepot\\8006\\\n桌面没有可以打开目录的程序（文件管理器）。");
}

TEST_F(downloaded_page_commands, AnnounceTellsTheGameServiceAndShowsItsResult) {
  Insert({{8049, "kestrix"}, {8006, "a"}, {8007, "b"}});
  Make();
  HandOver();
  struct Case {
    int result;
    std::string prompt;
  } cases[] = {{2, "成功入库 2 个游戏。"}, {-1, "入库失败！"}, {0, ""}};
  // A positive result is shown as a count, -1 as a failure, and 0 stays silent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    announceResult = c.result;
    const size_t before = Prompts().Prompts().size();
    Select({RowOf(8049), RowOf(8006), RowOf(8007)});
    page->OnCommand(32795);
    // The update package 8049 is taken out before the service is told, so three selected rows give
    // two gids.
    EXPECT_EQ(announced.back(), (std::set<uint32_t>{8006, 8007}));
    if (c.prompt.empty()) {
      EXPECT_EQ(Prompts().Prompts().size(), before);
    } else {
      ASSERT_EQ(Prompts().Prompts().size(), before + 1);
      EXPECT_EQ(Prompts().Prompts().back().text.toStdString(), c.prompt);
      EXPECT_EQ(Prompts().Prompts().back().caption, AppCaption());
    }
  }
}

TEST_F(downloaded_page_commands, DeleteMoveAndDiskCommandsGoToTheirHooks) {
  Insert({{8006, "a"}});
  std::vector<std::string> calls;
  DownloadedHooks hooks;
  hooks.deleteGames = [&](CDownOkGameDlg& p) { calls.push_back("delete " + std::to_string(p.SelectedRows().size())); };
  hooks.changeDisk = [&](CDownOkGameDlg&) { calls.push_back("disk"); };
  hooks.moveGame = [&](CDownOkGameDlg&, char16_t letter) { calls.push_back(std::string("move ") + char(letter)); };
  hooks.carryOutDeletion = [&](CDownOkGameDlg& p) {
    calls.push_back("carry out");
    // A deletion must end by setting deleteAck: after posting UM_DELETE_GAMES the worker waits for
    // it, by default up to 10 times 1,000 ms, and does not reload meanwhile.
    p.Shared()->deleteAck->set();
  };
  Make(hooks);
  HandOver();
  Select({0});
  // Letters arrive as 1031 plus the character: 1100 is E and 1121 is Z. 1122 lies past the range
  // and reaches no hook, so five commands leave four entries.
  for (int command : {32778, 32804, 1031 + 'E', 1031 + 'Z', 1031 + 'Z' + 1}) page->OnCommand(command);
  // The deletion itself is started by the message and not by command 32778, which calls only the
  // deleteGames hook.
  Send(UM_DELETE_GAMES);
  EXPECT_EQ(calls, (std::vector<std::string>{"delete 1", "disk", "move E", "move Z", "carry out"}));
  page->Shared()->reload->reset();
  // This command has no hook; its effect is the reload event, reset just before so that the check
  // means something.
  page->OnCommand(32794);
  EXPECT_TRUE(page->Shared()->reload->isSet());
}

}  // namespace
}  // namespace downloaded_test
