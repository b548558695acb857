// Command 34 and its folder-deletion threads, DeleteGameFolders, and Stop with a thread at work.
#include <sys/stat.h>

#include <filesystem>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/cmdserver/delete_game_folders.h"
#include "kestrix/servers/cmdserver/tests/cmd_server_fixture.h"
#include "platform/thread.h"

namespace cmdtest {
namespace {

namespace fs = std::filesystem;

// The reply to an accepted deletion: the header and one zero word, 44 bytes in all. A request that
// was not carried out gets the bare 40-byte Frame(34), so comparing whole frames tells the two
// apart.
Bytes DeleteOk() {
  Bytes b = Frame(34, {0});
  return b;
}

class GmDelete : public CmdServerTest {
 protected:
  // Games 20 and 21 have real folders under the mapped drive D and game 22 has none. Rows and
  // folders are in place before the server starts.
  void SetUp() override {
    CmdServerTest::SetUp();
    fs::create_directories(dir.file("d/mydepot/20/sub"));
    fs::create_directories(dir.file("d/mydepot/21/sub"));
    platform_test::writeFile(dir.file("d/mydepot/21/sub/f"), "x");
    AddGame(20, "D:\\mydepot\\20\\");
    AddGame(21, "D:\\mydepot\\21\\");
    AddGame(22, "");
    port = Start();
    ASSERT_NE(port, 0);
  }
  // Checks every 10 ms and once more after the last sleep, so a condition that comes true at the
  // very end still counts.
  bool WaitFor(const std::function<bool()>& cond, int ms = 3000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }
  uint16_t port = 0;
};

TEST_F(GmDelete, WithoutFoldersTheFoldersStayAndTheGamesAreReset) {
  GmClient client(port);
  // The body is the count, the ids and then the flag for the folders: two games, 21 and 20, and
  // flag 0 to keep what is on disk.
  client.Send(Frame(34, {2, 21, 20, 0}));
  EXPECT_EQ(client.Reply(), DeleteOk());
  EXPECT_TRUE(fs::exists(dir.file("d/mydepot/20/sub")));
  EXPECT_TRUE(fs::exists(dir.file("d/mydepot/21/sub/f")));
  EXPECT_EQ(Status(20), 0);
  EXPECT_EQ(Path(20), "");
  EXPECT_EQ(Path(21), "");
  std::lock_guard<std::mutex> hold(tasks->mutex);
  // Both games go to the engine in a single call, and as a set, so the order in the request does
  // not matter.
  EXPECT_EQ(tasks->engineDeletes, (std::vector<std::set<uint32_t>>{{20, 21}}));
  EXPECT_EQ(notifier->reloads, 1);
}

TEST_F(GmDelete, WithFoldersAThreadRemovesThemThenResetsTheGames) {
  LogCapture log;
  // A failed removal of the engine's folders is logged but does not keep the game folders from
  // being deleted.
  tasks->engineOk = false;
  GmClient client(port);
  client.Send(Frame(34, {3, 20, 21, 22, 1}));
  EXPECT_EQ(client.Reply(), DeleteOk());
  // Looked at before waiting for the thread: game 22 has nothing to delete, so its reset must
  // already be done when the reply arrives.
  EXPECT_EQ(Status(22), 0) << "a game without a folder is reset at once";
  // The reply comes before the folders are gone. Disk, rows and the closing log line may be
  // checked only after the thread has ended.
  ASSERT_TRUE(WaitFor([&] { return server->DeleteThreads().Active() == 0; }));
  EXPECT_TRUE(log.has("info delete game path in thread over")) << log.text();
  EXPECT_FALSE(fs::exists(dir.file("d/mydepot/20")));
  EXPECT_FALSE(fs::exists(dir.file("d/mydepot/21")));
  EXPECT_TRUE(fs::exists(dir.file("d/mydepot")));
  EXPECT_EQ(Status(20), 0);
  EXPECT_EQ(Path(21), "");
  EXPECT_TRUE(log.has("info recv delete game req,gids=20,21,22"));
  EXPECT_TRUE(log.has("error no engine"));
  EXPECT_TRUE(log.has("info begin delete game path in thread"));
  EXPECT_TRUE(log.has("info delete game ok"));
  std::lock_guard<std::mutex> hold(notifier->mutex);
  // One thread handles both games and reloads the page twice in all; the first reload comes while
  // the folders are still being deleted, as the held-thread test below shows.
  EXPECT_EQ(notifier->pageReloads, 2);
}

// What the engine-folder removal reports is logged as the error, also beside a success (the
// folders it could not remove), and never as an empty line.
TEST_F(GmDelete, EngineFolderFailuresAreLoggedWithTheirText) {
  const struct {
    bool ok;
    const char* message;
    const char* line;  // nullptr: no error line at all
  } cases[] = {
      {false, "engine folders of 20 not deleted: no engine interface (1805)",
       "error engine folders of 20 not deleted: no engine interface (1805)"},
      {true, "[20]:  删除任务(5))", "error [20]:  删除任务(5))"},
      {true, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture log;
    tasks->engineOk = c.ok;
    tasks->engineMessage = c.message;
    GmClient client(port);
    // The same game is used in each round. After the first its row is already reset, and the
    // request is still answered with DeleteOk.
    client.Send(Frame(34, {1, 20, 0}));
    EXPECT_EQ(client.Reply(), DeleteOk());
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << log.text();
    } else {
      EXPECT_EQ(log.text().find("error"), std::string::npos) << log.text();
    }
    // An error line with no text after it would pass the checks above, so it is looked for
    // separately.
    EXPECT_EQ(log.text().find("error \n"), std::string::npos) << log.text();
  }
}

TEST_F(GmDelete, EveryTaskUnstoppableGivesTheBareHeader) {
  // With both ids unstoppable the task manager releases nothing, and the server has no game left
  // to work on: status, folders and engine data all stay as they were.
  tasks->unstoppable = {20, 21};
  GmClient client(port);
  client.Send(Frame(34, {2, 20, 21, 1}));
  EXPECT_EQ(client.Reply(), Frame(34));
  EXPECT_EQ(Status(20), 2);
  EXPECT_TRUE(fs::exists(dir.file("d/mydepot/20/sub")));
  std::lock_guard<std::mutex> hold(tasks->mutex);
  EXPECT_TRUE(tasks->engineDeletes.empty());
}

TEST_F(GmDelete, AMissingFlagAbandonsTheRequestAfterTheBareHeader) {
  GmClient client(port);
  // The count says one id and the frame ends right after it, so there is no word for the folder
  // flag. The game must then stay untouched.
  client.Send(Frame(34, {1, 20}));
  EXPECT_EQ(client.Reply(), Frame(34));
  EXPECT_EQ(Status(20), 2);
}

TEST_F(GmDelete, AGameHeldByARunningThreadIsPassedOverAndStopAbandonsTheThread) {
  LogCapture log;
  notifier->Hold();  // the thread waits in its first notice
  GmClient client(port);
  client.Send(Frame(34, {1, 21, 1}));
  EXPECT_EQ(client.Reply(), DeleteOk());
  // Once the thread is inside the notifier it cannot go on, so the checks below meet a deletion
  // that is certainly still running, with status 7 in the row.
  ASSERT_TRUE(notifier->WaitEntered(1, 3000));
  EXPECT_EQ(Status(21), 7);
  // The second request finds game 21 held by the first thread. It is passed over, which leaves no
  // game at all, yet the client gets the normal reply.
  client.Send(Frame(34, {1, 21, 1}));
  EXPECT_EQ(client.Reply(), DeleteOk());
  EXPECT_TRUE(log.has("info game(gid=21) is delete in other,ignore"));
  EXPECT_TRUE(log.has("info no game need del,req gids=21"));

  // The counter covers the whole process, so the difference is compared, not the value.
  const uint32_t abandonedBefore = platform::Thread::abandonedCount();
  const auto t0 = std::chrono::steady_clock::now();
  // The thread is stuck at the gate and cannot be joined. Stop has to give it up after a short
  // wait, which adds one to the count.
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(platform::Thread::abandonedCount(), abandonedBefore + 1);
  server->Stop();  // a second Stop does nothing
  // Opening the gate lets the abandoned thread run to its end. The wait for Active() needs the
  // server object, so the server is destroyed after it.
  notifier->Release();
  ASSERT_TRUE(WaitFor([&] { return server->DeleteThreads().Active() == 0; }));
  server.reset();
  EXPECT_EQ(Status(21), 7) << "an abandoned thread writes nothing more";
  EXPECT_FALSE(log.has("info delete game path in thread over"));
}

class DeleteFolders : public DataDirTest {};

TEST_F(DeleteFolders, RemovesRealFoldersFiveAtATimeAndPassesOverTheRest) {
  LogCapture log;
  platform::DriveMap drives;
  drives.set('D', dir.file("d"));
  std::vector<kestrix::GameFolderEntry> entries;
  // Seven folders with a limit of five at a time need a second round, so the walk has to go on
  // after the first five.
  for (uint32_t g = 1; g <= 7; ++g) {
    fs::create_directories(dir.file("d/mydepot/" + std::to_string(g) + "/a/b"));
    entries.push_back({g, u"D:\\mydepot\\" + Utf8ToWide(std::to_string(g)) + u"\\"});
  }
  fs::create_directories(dir.file("outside/keep"));
  // The link points out of the depot. Following it would delete outside/keep, which is checked
  // below.
  fs::create_symlink(dir.file("outside"), dir.file("d/mydepot/link"));
  platform_test::writeFile(dir.file("d/mydepot/file"), "x");
  // The five entries to pass over: an empty path, a missing folder, a symbolic link, a plain file
  // and a drive letter without a mapping. None of them makes the call fail.
  entries.push_back({8, u""});
  entries.push_back({9, u"D:\\mydepot\\missing\\"});
  entries.push_back({10, u"D:\\mydepot\\link\\"});
  entries.push_back({11, u"D:\\mydepot\\file"});
  entries.push_back({12, u"Q:\\mydepot\\x\\"});
  auto stop = std::make_shared<platform::Event>(platform::EventReset::Manual);
  EXPECT_TRUE(kestrix::DeleteGameFolders(entries, stop, drives, {50, 5}));
  for (uint32_t g = 1; g <= 7; ++g) EXPECT_FALSE(fs::exists(dir.file("d/mydepot/" + std::to_string(g)))) << g;
  EXPECT_TRUE(fs::exists(dir.file("outside/keep")));
  EXPECT_TRUE(fs::exists(dir.file("d/mydepot/file")));
  EXPECT_TRUE(log.has("info del game path, gid=7,path=D:\\mydepot\\7\\,"));
  // The link is turned away before the deletion is logged, not merely left in place by a failed
  // removal.
  EXPECT_FALSE(log.has("info del game path, gid=10,path=D:\\mydepot\\link\\,"));
  EXPECT_TRUE(log.has("info delete game path over"));
}

TEST_F(DeleteFolders, AStopEventSetBeforeTheWaitReturnsAtOnce) {
  platform::DriveMap drives;
  drives.set('D', dir.file("d"));
  std::vector<kestrix::GameFolderEntry> entries;
  for (uint32_t g = 1; g <= 12; ++g) {
    fs::create_directories(dir.file("d/mydepot/" + std::to_string(g)));
    entries.push_back({g, u"D:\\mydepot\\" + Utf8ToWide(std::to_string(g)) + u"\\"});
  }
  // A manual-reset event that starts out set stays set, however often the walk looks at it.
  auto stop = std::make_shared<platform::Event>(platform::EventReset::Manual, true);
  // The result is true although the walk was cut short, so it does not tell that all folders are
  // gone.
  EXPECT_TRUE(kestrix::DeleteGameFolders(entries, stop, drives, {60000, 5}));
  // The first five were started before the stop was seen; the walk went no further.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (uint32_t g = 6; g <= 12; ++g) EXPECT_TRUE(fs::exists(dir.file("d/mydepot/" + std::to_string(g)))) << g;
}

}  // namespace
}  // namespace cmdtest
