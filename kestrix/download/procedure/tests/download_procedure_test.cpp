// The download procedure on a task's thread over the scripted engine: one table of scripts
// (status words, progress records, planning stages, results, clock steps, free space) with the
// end, the messages, the calls in order and the states each one must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/clock.h"
#include "kestrix/download/engine/engine_folder_id.h"
#include "kestrix/download/engine/host_progress.h"
#include "kestrix/download/procedure/download_procedure.h"
#include "kestrix/download/procedure/engine_loss.h"
#include "kestrix/download/procedure/folder_id_text.h"
#include "kestrix/download/procedure/tests/recording_engine.h"
#include "kestrix/download/task/compare_slot.h"
#include "kestrix/download/thread/tests/task_fixture.h"
#include "platform/free_space.h"
#include "platform/volume.h"

using kcore::TaskImpl;
using fakes::EngineOp;
using fakes::PackStatus;

namespace {

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint32_t kGid = 8006;

// One planning callback: the three values are written into the progress block just before its
// callback is called.
struct Stage {
  int32_t status;
  uint64_t done;
  uint64_t total;
};

// The connection count is fixed at 3, and the tests that look at the shown connections expect that
// number.
corvane_download_progress Record(uint64_t total, uint64_t transferred, uint32_t rate) {
  corvane_download_progress r{};
  r.total_bytes = total;
  r.bytes_transferred = transferred;
  r.download_rate = rate;
  r.download_connections = 3;
  return r;
}

// Each byte equals its index, so the GUID text shows which byte landed where: the first group must
// read 03020100.
corvane_id Content() {
  corvane_id id{};
  for (int i = 0; i < 16; ++i) id.bytes[i] = uint8_t(i);
  return id;
}

// The buffer starts zeroed and the result ends at the first NUL. The content id is the same for
// each torrent, so two strings differ only by folder id and time stamp.
std::u16string TorrentOf(const corvane_id& folderId, uint64_t timeStamp) {
  char16_t out[103] = {};
  const corvane_id content = Content();
  kcore::EngineCombineTorrentString(&folderId, timeStamp, &content, out);
  return out;
}

using Names = std::vector<std::string>;

// A row names only what differs from the defaults, which describe a healthy 1000-byte update. Of
// the expectations, the end result and the stopped flag are checked for each row; numbers left at
// -1 and empty lists of states are not compared.
struct Row {
  const char* what = "";
  // script
  std::vector<uint32_t> status = {};                             // words of GetFolderStatus
  std::vector<corvane_download_progress> progress = {};          // records of GetDownloadProgress
  // The second stage leaves 75 percent: 500 of 1000 is 50, halved to 25, plus 50 for a stage above
  // 1.
  std::vector<Stage> stages = {{1, 500, 1000}, {2, 500, 1000}};  // planning callbacks
  // With the 1000 bytes the planner reports, 400 in place leave 600 to update, the number the
  // planning free-space rows count with.
  uint64_t inPlace = 400;                                        // the block's bytes already in place
  std::map<EngineOp, std::vector<int>> results = {};
  std::map<std::string, std::deque<uint64_t>> advances = {};     // clock steps before calls (ms)
  // Appended after the [update] section of the base text, so a row has to open a section of its
  // own here.
  std::string config = "";
  uint64_t available = 100 * kGiB;
  uint64_t totalFree = 100 * kGiB;
  uint64_t diskRoom = 100 * kGiB;  // what the game disk really holds (read after a failure)
  // The word itself never reaches the database as a torrent; the loop swaps it for the real
  // string.
  std::u16string torrent = u"good";  // "good": the game's own; others as given
  std::optional<uint32_t> existing = {};  // a folder of the game in the engine before the start
  bool stopRequest = false;              // a stop request recorded at the start
  int stopAfterReads = 0;                 // the test stops the task after that many status reads
  bool pause = false;
  bool planThrows = false;
  bool lastChangeZero = false;
  // expected
  bool ends = false;
  Names calls = {};      // exactly, when exact; else in this order among the calls
  bool exact = false;
  Names absent = {};
  std::vector<std::string> messages = {};
  std::vector<std::string> absentMessages = {};
  std::vector<uint32_t> states = {};  // exactly, when given
  int progressReads = -1;
  int planPercent = -1;     // percent after planning
  int elapsed = -1;         // elapsed ms shown before the last call
  bool stopped = false;
};

// The first status read finds no folder, so it is added. Then the words 0, 1, 2, 3 lead in turn to
// a progress read, the planning and start, another progress read, and the commit.
const Names kRoad = {"GetFolderStatus",     "AddFolderFromTorrentString", "GetFolderStatus", "GetDownloadProgress",
                     "GetFolderStatus",     "CreateUpdateInformation",    "BeginFolderDownload",
                     "GetFolderStatus",     "GetDownloadProgress",        "GetFolderStatus",
                     "CommitFolderUpdate"};

// Other calls may lie between the wanted ones. An empty list is met by any calls.
bool InOrder(const Names& calls, const Names& wanted) {
  auto it = calls.begin();
  for (const std::string& w : wanted) {
    it = std::find(it, calls.end(), w);
    if (it == calls.end()) return false;
    // Steps past the match, so a name wanted three times needs three separate calls.
    ++it;
  }
  return true;
}

class ProcedureTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    // The index phase gets 2 and the zero speed 3, different values so that a row shows which of
    // the two limits it ran into.
    base = readConfig() + "[update]\ndowloadindextimeout=2\nzerospeedtimeout=3\n";
    kcore::downloadTiming().poll_interval_ms = 1;
    // Shrinks a minute to a second, so the limits above are reached by clock steps of 2000 and
    // 3000 ms.
    kcore::downloadTiming().seconds_per_minute = 1;
  }
  // The hooks are shared by the whole program and may hold references to locals of a test, so they
  // are removed before the next test can call them.
  void TearDown() override {
    platform::setFreeBytesHookForTest({});
    platform::setTotalFreeBytesHookForTest({});
    platform::setVolumeHookForTest({});
    TaskTest::TearDown();
  }
  // Every free-space query, the caller's share and the volume's total, answers bytes.
  static void AnswerFreeBytes(uint64_t bytes) {
    const auto answer = [bytes](const std::string&, uint64_t& out) {
      out = bytes;
      return 0u;
    };
    platform::setFreeBytesHookForTest(answer);
    platform::setTotalFreeBytesHookForTest(answer);
  }
  std::string base;
};

// For each row a new task runs the procedure over a new scripted engine, with a recorder between
// them that notes the calls and moves the clock. The row's expectations are then compared with the
// result, the message log, the calls and the recorded progress.
TEST_F(ProcedureTest, Scripts) {
  const corvane_id own = kcore::GameFolderId(kGid);
  const std::u16string good = TorrentOf(own, 77);
  // A well-formed string for the neighbouring game 8007, with time stamp 78 instead of 77, so the
  // message shows that both numbers come from the string and not from the task.
  const std::u16string wrong = TorrentOf(kcore::GameFolderId(kGid + 1), 78);
  const std::string wrongText = WideToUtf8(wrong);
  const auto fast = Record(1000, 500, 4096);
  // Rate 0 with nothing transferred keeps the zero-speed time running, while the record above ends
  // it.
  const auto still = Record(1000, 0, 0);

  // Set-up asks for the larger of diskleft and 10 GiB: 12 GiB pass with diskleft 5, 15 GiB fail
  // with diskleft 20. Planning asks for 5 GiB + 600 bytes, so 599 is one too few. In the full-disk
  // rows 300 << 10 bytes show as 0.29MB, and 40 less 8 MiB as 32.00MB still missing, for which 33
  // MiB of room is enough. The time-out rows reach their limit exactly, which still passes, and
  // fail on the next 1000 ms.
  Row rows[] = {
      {.what = "the whole road",
       .status = {0, 1, 2, 3},
       .progress = {still, fast},
       .ends = true,
       .calls = kRoad,
       .exact = true,
       .messages = {"[8006:g8006]:  下载路径=D:\\mydepot\\网游\\英雄\\"},
       .states = {1, 8, 2, 3, 4},
       .planPercent = 75},
      {.what = "index phase: zero speed for exactly the time-out passes, a second more fails",
       .status = {0},
       .progress = {still},
       .advances = {{"GetDownloadProgress", {0, 2000, 1000}}},
       .calls = {"GetDownloadProgress", "GetDownloadProgress", "GetDownloadProgress", "RemoveFolder", "GetLastChange"},
       .messages = {"[8006:g8006]:  下载种子超时。任务取消"},
       .progressReads = 3},
      {.what = "index phase time-out on a service whose store never moved",
       .status = {0},
       .progress = {still},
       .advances = {{"GetDownloadProgress", {0, 3000}}},
       .lastChangeZero = true,
       .messages = {"[8006:g8006]:  下载种子长时间没有速度。检查kestrix/tarnelservice服务"},
       .progressReads = 2},
      {.what = "download phase: zero speed beyond the time-out",
       .status = {1, 2},
       .progress = {still},
       .advances = {{"GetDownloadProgress", {0, 3000, 1000}}},
       .calls = {"BeginFolderDownload", "GetDownloadProgress", "RemoveFolder", "GetLastChange"},
       .messages = {"[8006:g8006]:  长时间没有下载速度。下载取消"},
       .progressReads = 3},
      {.what = "a suspended folder is restarted and its elapsed time starts again",
       .status = {1, PackStatus(0x0A), 2, 4},
       .progress = {fast},
       .advances = {{"GetFolderStatus", {0, 0, 5000}}, {"GetDownloadProgress", {300}}},
       .ends = true,
       .calls = {"BeginFolderDownload", "GetFolderStatus", "RestartFolder", "GetFolderStatus", "GetDownloadProgress",
                 "GetFolderStatus"},
       .elapsed = 300},
      {.what = "a stop request 3 s old waits; at 5 s the slot is taken",
       .status = {1, 1, 4},
       .advances = {{"GetFolderStatus", {0, 3000, 2000}}},
       .stopRequest = true,
       .ends = true,
       .calls = {"GetFolderStatus", "AddFolderFromTorrentString", "GetFolderStatus", "GetFolderStatus",
                 "CreateUpdateInformation", "BeginFolderDownload", "GetFolderStatus"},
       .exact = true},
      {.what = "a planning stage going back shows 100",
       .status = {1, 4},
       .stages = {{2, 100, 1000}, {1, 900, 1000}},
       .ends = true,
       .planPercent = 100},
      {.what = "diskleft 5 with 12 GiB passes",
       .status = {4},
       .config = "[config]\ndiskleft=5\n",
       .available = 12 * kGiB,
       .ends = true},
      {.what = "diskleft 20 with 15 GiB fails",
       .status = {4},
       .config = "[config]\ndiskleft=20\n",
       .available = 15 * kGiB,
       .calls = {},
       .exact = true,
       .messages = {"[8006:g8006]:  剩余空间低于指定阈值20.00GB"}},
      {.what = "planning: total free bytes exactly diskleft plus the bytes to update pass",
       .status = {1, 4},
       .config = "[config]\ndiskleft=5\n",
       .available = 100 * kGiB,
       .totalFree = 5 * kGiB + 600,
       .ends = true},
      {.what = "planning: one byte less fails, without the 10 GiB floor",
       .status = {1, 4},
       .config = "[config]\ndiskleft=5\n",
       .totalFree = 5 * kGiB + 599,
       .calls = {"CreateUpdateInformation", "RemoveFolder"},
       .absent = {"BeginFolderDownload"},
       .messages = {"[8006:g8006]:  磁盘空间不够:D"}},
      {.what = "FolderId 8007 for game 8006",
       .torrent = wrong,
       .calls = {},
       .exact = true,
       .messages = {"[8006:g8006:" + wrongText +
                    "]:  索引不正确。刷新中心游戏列表后重试, 错误码:0, 获取的folderid:8007, time stamp:78, "
                    "contentid:{03020100-0504-0706-0809-0A0B0C0D0E0F}"}},
      {.what = "empty torrent string",
       .torrent = u"",
       .calls = {},
       .exact = true,
       .messages = {"[8006:g8006]:  索引为空。刷新中心游戏列表后重试。"}},
      {.what = "torrent string that does not crack",
       .torrent = u"8006",
       .calls = {},
       .exact = true,
       .messages = {"[8006:g8006:8006]:  索引不正确。刷新中心游戏列表后重试, 错误码:123, 获取的folderid:"}},
      {.what = "status 15 with a priority byte",
       .status = {PackStatus(15, 0, 3)},
       .calls = {"AddFolderFromTorrentString", "GetFolderStatus", "RemoveFolder"},
       .messages = {"[8006:g8006]:  下载出错: (15)"},
       .absentMessages = {"游戏盘已满"}},
      {.what = "status 15 on a game disk with less room than the game misses: a second line",
       .status = {1, 2, 15},
       .progress = {Record(40 << 20, 8 << 20, 4096)},
       .diskRoom = 300 << 10,
       .calls = {"GetDownloadProgress", "GetFolderStatus", "RemoveFolder"},
       .messages = {"[8006:g8006]:  下载出错: (15)\n", "[8006:g8006]:  游戏盘已满:D 剩余0.29MB, 还需32.00MB\n"}},
      {.what = "status 15 with room for what the game misses: no second line",
       .status = {1, 2, 15},
       .progress = {Record(40 << 20, 8 << 20, 4096)},
       .diskRoom = 33 << 20,
       .messages = {"[8006:g8006]:  下载出错: (15)"},
       .absentMessages = {"游戏盘已满"}},
      {.what = "status 15 before any progress, under 1 MiB left: full",
       .status = {15},
       .diskRoom = 1000,
       .messages = {"[8006:g8006]:  游戏盘已满:D 剩余0.00MB, 还需0.00MB"}},
      {.what = "status word 0x00030000 runs the index phase",
       .status = {0x00030000, 4},
       .progress = {fast},
       .ends = true,
       .calls = {"AddFolderFromTorrentString", "GetFolderStatus", "GetDownloadProgress", "GetFolderStatus"},
       .exact = false,
       .progressReads = 1},
      {.what = "an engine folder already complete is removed and added anew",
       .status = {4, 4},
       .existing = PackStatus(4),
       .ends = true,
       .calls = {"GetFolderStatus", "RemoveFolder", "AddFolderFromTorrentString", "GetFolderStatus"},
       .exact = true},
      {.what = "a downloading folder under a drive-letter path is never reused",
       .status = {2, 2, 4},
       .existing = PackStatus(2),
       .ends = true,
       .calls = {"GetFolderStatus", "GetFolderInfo", "RemoveFolder", "AddFolderFromTorrentString"}},
      {.what = "add failure",
       .results = {{EngineOp::AddFolderFromTorrentString, {5}}},
       .absent = {"RemoveFolder"},
       .messages = {"[8006:g8006]:  获取索引错误:(5)Access is denied"}},
      {.what = "planning failure",
       .status = {1},
       .results = {{EngineOp::CreateUpdateInformation, {112}}},
       .calls = {"CreateUpdateInformation", "RemoveFolder"},
       .messages = {"[8006:g8006]:  创建下载失败: (112)"}},
      {.what = "commit failure",
       .status = {3},
       .results = {{EngineOp::CommitFolderUpdate, {32}}},
       .calls = {"CommitFolderUpdate", "RemoveFolder"},
       .messages = {"[8006:g8006]:  合并文件出错: (32)"}},
      {.what = "pause stops the folder instead of removing it",
       .status = {1, 2},
       .progress = {fast},
       .stopAfterReads = 4,
       .pause = true,
       .calls = {"StopFolder"},
       .absent = {"RemoveFolder"},
       .messages = {"[8006:g8006]:  暂停下载"},
       .stopped = true},
      {.what = "a stop removes the folder",
       .status = {1, 2},
       .progress = {fast},
       .stopAfterReads = 4,
       .calls = {"RemoveFolder"},
       .absent = {"StopFolder"},
       .messages = {"[8006:g8006]:  收到退出下载通知"},
       .stopped = true},
      {.what = "a throwing planner leaves the slot to ClearIfStale",
       .status = {1},
       .planThrows = true,
       .calls = {"CreateUpdateInformation"},
       .absent = {"BeginFolderDownload", "RemoveFolder"}},
  };

  // Time moves only by the steps a row scripts, so the time-outs do not depend on the speed of the
  // machine. The clock is not set back between rows; rows count from their own start.
  kcore::ManualClock clock(1750000000);
  kcore::ScopedClock scoped(clock);
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Written anew from the base each time, so the diskleft of one row does not reach the next.
    writeConfig(base + row.config);
    // The rows share one database and one game id, so the game of the row before has to go first.
    db.Execute("DELETE FROM tGameList");
    AddGame(kGid, "g8006", 1, 0, "");
    const std::u16string torrent = row.torrent == u"good" ? good : row.torrent;
    db.Execute("UPDATE tGameList SET torrent='" + WideToUtf8(torrent) + "' WHERE gid=8006");
    // A new engine per row starts without the folders, scripts and call hooks of the row before.
    auto fresh = std::make_unique<fakes::FakeEngine>();
    fakes::FakeEngine& engine = *fresh;
    fakes::FakeLibrary::Use(&engine);
    // Only the good string is registered. The rows with a wrong, empty or broken string expect the
    // procedure to give up before it makes any engine call.
    engine.RegisterTorrentString(good, own, Content(), 0, 77);
    // Present before the task starts, so the procedure's first status read finds a folder and has
    // to choose between reuse and removal.
    if (row.existing) {
      fakes::FakeFolder f;
      f.folderId = own;
      f.contentId = Content();
      f.root = u"D:\\mydepot\\网游\\英雄\\";  // even the drive form itself is not taken over
      f.statusWord = *row.existing;
      engine.AddFolder(f);
    }
    engine.ScriptStatus(own, row.status);
    engine.ScriptProgress(own, row.progress);
    for (auto& [op, codes] : row.results) engine.QueueResults(op, codes);
    // A last change of 0 selects the message that asks to check the service instead of the plain
    // index time-out.
    if (row.lastChangeZero) engine.OnCall(EngineOp::GetLastChange, [](const fakes::EngineCall&) { return 0; });
    engine.OnCall(EngineOp::CreateUpdateInformation, [&row](const fakes::EngineCall& call) {
      // Thrown before the block is touched and before any callback, so the procedure gets neither
      // sizes nor a result.
      if (row.planThrows) throw std::runtime_error("planner broke");
      kcore::HostProgress* block = kcore::FromFsProgress(static_cast<fs_progress*>(call.progress));
      for (const Stage& s : row.stages) {
        block->status = s.status;
        block->bytes_done = s.done;
        block->bytes_total = s.total;
        // Runs PlanningProgress on the task's thread. For the row with stages 2 then 1, the first
        // shows 10 * 0.5 + 50 = 55, and the second lies below the mark and shows 100.
        block->callback(static_cast<fs_progress*>(call.progress));
      }
      // Replaces what the last stage left in the block: the procedure takes its sizes from these
      // final values, not from the callbacks.
      block->bytes_total = 1000;
      block->bytes_complete = row.inPlace;
      block->status = 2;
      return 0;
    });
    engine.OnCall(EngineOp::CommitFolderUpdate, [](const fakes::EngineCall& call) {
      kcore::HostProgress* block = kcore::FromFsProgress(static_cast<fs_progress*>(call.progress));
      // Status 2 makes CommitProgress show state 4, the last state the whole-road row expects.
      block->status = 2;
      block->bytes_done = 1000;
      block->bytes_total = 1000;
      // The callback's answer becomes the result of the commit: 0 goes on, and -1 comes back once
      // the task is told to end.
      return block->callback(static_cast<fs_progress*>(call.progress));
    });
    // The caller's share and the volume's total are answered separately, so a row can pass the
    // set-up check and still fail at planning.
    platform::setFreeBytesHookForTest([&row](const std::string&, uint64_t& out) {
      out = row.available;
      return 0u;
    });
    platform::setTotalFreeBytesHookForTest([&row](const std::string&, uint64_t& out) {
      out = row.totalFree;
      return 0u;
    });
    // A third, independent number: a row can pass both earlier checks with 100 GiB and still show
    // a full disk after status 15.
    platform::setVolumeHookForTest([&row](const std::string&, platform::VolumeFacts& out) {
      out.mountPoint = "/games/d";
      out.availableBytes = row.diskRoom;
      return 0u;
    });
    // Empties the shared message log, so the texts found or missed below belong to this row alone.
    kcore::TaskMessageLog::Instance().TakeAll();

    auto task = MakeTask(kGid);
    // Built over the task and declared after it, so it is destroyed first.
    auto recorder = std::make_unique<RecordingEngine>(engine, *task, clock, row.advances);
    // Stays empty until the procedure returns, which tells a procedure that never ran from one
    // that returned false.
    std::optional<bool> ended;
    TaskImpl::SetDownloadProcedure([&](TaskImpl& t, corvane_interface& e) {
      // The task must hand over the engine set in the library above; the procedure itself then
      // works through the recorder around that same engine.
      EXPECT_EQ(&e, static_cast<corvane_interface*>(&engine));
      const bool result = kcore::RunDownloadProcedure(t, *recorder);
      ended = result;
      return result;
    });
    uint32_t state = 0;
    // Recorded before the start, at the clock's current time. The steps 0, 3000 and 2000 ms then
    // make it 3 s old at the second status read, which waits, and 5 s old at the third, which
    // plans.
    if (row.stopRequest) {
      ASSERT_TRUE(task->TryStop(state));
    }
    task->Start();
    if (row.stopAfterReads > 0) {
      // Read 1 finds no folder, read 2 plans and starts, reads 3 and 4 see the transfer. Waiting
      // for the fourth makes the stop meet a running download, not the set-up.
      ASSERT_TRUE(Poll([&] { return recorder->statusReads >= row.stopAfterReads; }));
      task->Stop(row.pause);
    }
    // The task has to end by itself, or by the stop above, before the next Stop; otherwise that
    // call could be what ended it.
    ASSERT_TRUE(WaitEnd(*task));
    task->Stop(false);
    ASSERT_TRUE(ended.has_value());

    EXPECT_EQ(*ended, row.ends);
    // The end state has only two values here: a stopped or paused task ends with the same word as
    // a failed one, and only the stopped flag checked below tells them apart.
    EXPECT_EQ(task->GetState(), row.ends ? 0xFF000000u : 0xFE000000u);
    const std::string log = Joined(kcore::TaskMessageLog::Instance().TakeAll());
    // Searched as parts of the joined log, so a row may give only the beginning of a message. A
    // text that ends in a line break also proves that nothing follows it on its line.
    for (const std::string& m : row.messages) EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
    for (const std::string& m : row.absentMessages) EXPECT_EQ(log.find(m), std::string::npos) << m << "\n" << log;
    const Names& calls = recorder->calls;
    const std::string callText = Joined(calls);
    if (row.exact) {
      // With an empty list this demands that the engine was not called at all. Without exact, an
      // empty list demands nothing.
      EXPECT_EQ(calls, row.calls) << callText;
    } else {
      EXPECT_TRUE(InOrder(calls, row.calls)) << callText;
    }
    for (const std::string& a : row.absent) EXPECT_EQ(std::count(calls.begin(), calls.end(), a), 0) << a;
    if (!row.states.empty()) {
      EXPECT_EQ(recorder->states, row.states);
    }
    if (row.progressReads >= 0) {
      // Counts the reads because the order check alone would let extra ones pass: a time-out must
      // strike at the third read, not the fourth.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetDownloadProgress"), row.progressReads) << callText;
    }
    if (row.planPercent >= 0) {
      // Taken right after the planning call, before the download phase writes its own percent.
      EXPECT_EQ(recorder->after["CreateUpdateInformation"].percent, row.planPercent);
    }
    if (row.elapsed >= 0) {
      // In the restart row the clock moves 5000 ms before the restart and 300 ms after it; 300
      // shows that the earlier time was dropped.
      EXPECT_EQ(recorder->last.elapsed, row.elapsed);
    }
    // Stop(false) was also called on tasks that had already ended, and that late call must not
    // raise the flag.
    EXPECT_EQ(task->Stopped(), row.stopped);
    if (row.planThrows) {
      // The exception skipped the release, so the game still holds the slot. The test gives it
      // back by hand, or the check below would fail.
      EXPECT_EQ(kcore::CompareSlot::Instance().GetHolder(), kGid);
      kcore::CompareSlot::Instance().Release(kGid);
    }
    // Each other way out, including time-outs, failures and stops, must have given the slot back,
    // since a slot left taken would hold up the next game's planning.
    EXPECT_EQ(kcore::CompareSlot::Instance().GetHolder(), 0u);
    // The procedure refers to the recorder and the result of this turn of the loop, so it is taken
    // out before they go. The library lets go of the engine for the same reason.
    TaskImpl::SetDownloadProcedure({});
    fakes::FakeLibrary::Use(nullptr);
  }
}

// What the road hands over: the folder in its local form, the planned sizes with the block's
// status word as comparing mode, the download percent of the bytes to update.
TEST_F(ProcedureTest, HandsTheEngineLocalPathsAndPlannedSizes) {
  writeConfig(base);
  kcore::ManualClock clock(1750000000);
  kcore::ScopedClock scoped(clock);
  AddGame(kGid, "g8006", 1, 0, "");
  const corvane_id own = kcore::GameFolderId(kGid);
  const std::u16string good = TorrentOf(own, 77);
  db.Execute("UPDATE tGameList SET torrent='" + WideToUtf8(good) + "' WHERE gid=8006");
  // The engine of the fixture serves here; only the table above needs one per row.
  engine.RegisterTorrentString(good, own, Content(), 0, 77);
  engine.ScriptStatus(own, {1, 2, 4});
  // 900 of 1000 transferred with 600 to update: 100 missing, (600 - 100) / 600 = 83.3 %.
  engine.ScriptProgress(own, {Record(1000, 900, 10)});
  // Calls no callback, so the sizes and percent checked below come from the procedure and not from
  // PlanningProgress.
  engine.OnCall(EngineOp::CreateUpdateInformation, [](const fakes::EngineCall& call) {
    kcore::HostProgress* block = kcore::FromFsProgress(static_cast<fs_progress*>(call.progress));
    block->bytes_total = 1000;
    block->bytes_complete = 400;
    // A value unlike the plain 2 of the table, with a bit in the second byte, so a fixed mode or
    // one cut to its low byte would be noticed.
    block->status = 0x0107;
    return 0;
  });
  AnswerFreeBytes(100 * kGiB);
  auto task = MakeTask(kGid);
  // Without clock steps the time stands still, and no time-out can end this run.
  auto recorder = std::make_unique<RecordingEngine>(engine, *task, clock, std::map<std::string, std::deque<uint64_t>>{});
  TaskImpl::SetDownloadProcedure([&](TaskImpl& t, corvane_interface&) { return kcore::RunDownloadProcedure(t, *recorder); });
  task->Start();
  ASSERT_TRUE(WaitEnd(*task));
  task->Stop(false);
  EXPECT_EQ(task->GetState(), 0xFF000000u);
  const fakes::FakeFolder folder = engine.Folder(own);
  // The drive D: has become the fixture's folder d, with forward slashes and a separator at the
  // end.
  EXPECT_EQ(WideToUtf8(folder.root), dir.file("d") + "/mydepot/网游/英雄/");
  EXPECT_EQ(folder.totalBytes, 1000u);
  // 1000 bytes in total less the 400 already in place.
  EXPECT_EQ(folder.bytesToUpdate, 600u);
  EXPECT_EQ(recorder->beginMode, 0x0107u);  // the block's status word
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("d") + "/mydepot/网游/英雄"));
  // The whole-number field drops the fraction of 83.3.
  EXPECT_EQ(recorder->last.percent, 83);
  EXPECT_EQ(recorder->last.speed, 10u);
  EXPECT_EQ(recorder->last.connections, 3u);
  // The task goes on showing the drive form, here without the separator at the end that the
  // engine's root has.
  EXPECT_EQ(kcore::WideField(task->GetProgress().downloadPath), u"D:\\mydepot\\网游\\英雄");
}

// The service is replaced (or gone) in the middle of the transfer: the task says so once, with
// the folder and what it last saw of it, and goes on with the service the library started.
TEST_F(ProcedureTest, ALostEngineIsLoggedWithTheFolderAndItsLastState) {
  const struct {
    uint32_t pidAfter;  // the service's process from the fourth status read on
    const char* now;
  } cases[] = {{200, "swarmelsrv(pid 200) runs now"}, {0, "none runs now"}};
  writeConfig(base);
  kcore::ManualClock clock(1750000000);
  kcore::ScopedClock scoped(clock);
  AddGame(kGid, "g8006", 1, 0, "");
  const corvane_id own = kcore::GameFolderId(kGid);
  const std::u16string good = TorrentOf(own, 77);
  db.Execute("UPDATE tGameList SET torrent='" + WideToUtf8(good) + "' WHERE gid=8006");
  AnswerFreeBytes(100 * kGiB);
  // The second case has no service at all after the loss, so the line must say so instead of
  // naming process 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    fakes::FakeEngine scripted;
    fakes::FakeLibrary::Use(&scripted);
    scripted.RegisterTorrentString(good, own, Content(), 0, 77);
    // The repeated 2 keeps the transfer going for reads 3 to 5, so the change at read 4 falls
    // inside it and a further read follows before the end.
    scripted.ScriptStatus(own, {1, 2, 2, 2, 4});
    scripted.ScriptProgress(own, {Record(1000, 900, 10)});
    LogCapture log;
    auto task = MakeTask(kGid);
    auto recorder = std::make_unique<RecordingEngine>(scripted, *task, clock, std::map<std::string, std::deque<uint64_t>>{});
    // Read 1 finds no folder, 2 plans, 3 shows the transfer, 4 meets the other service.
    kcore::SetEngineProcessQueryForTest(
        [&recorder, &c]() -> uint32_t { return recorder->statusReads >= 4 ? c.pidAfter : 100; });
    TaskImpl::SetDownloadProcedure([&](TaskImpl& t, corvane_interface&) { return kcore::RunDownloadProcedure(t, *recorder); });
    task->Start();
    ASSERT_TRUE(WaitEnd(*task));
    task->Stop(false);
    // The loss is only logged; the download still runs to its successful end.
    EXPECT_EQ(task->GetState(), 0xFF000000u);
    // The status, bytes, rate and connections are those seen in the transfer, so the line keeps
    // them although the process they came from is gone.
    const std::string line = "error [8006:g8006]: engine lost: swarmelsrv(pid 100) is gone, " + std::string(c.now) +
                             "; it was working on folder 8006 (" + dir.file("d") +
                             "/mydepot/网游/英雄/), last known status 2 (folder_comparing_finished), 900 of 1000 "
                             "bytes, 10 B/s, 3 connections";
    EXPECT_TRUE(log.has(line)) << log.text();
    // Later checks see the same new process, or still none, and must stay silent.
    EXPECT_EQ(countOf(log.text(), "engine lost"), 1u) << log.text();
    TaskImpl::SetDownloadProcedure({});
    fakes::FakeLibrary::Use(nullptr);
  }
  // The last query refers to a recorder that no longer exists, so it must not stay in place for
  // later tests.
  kcore::SetEngineProcessQueryForTest({});
}

TEST(FolderIdText, NumbersAndGuids) {
  corvane_id id{};
  // No digit at all gives 0, the same answer as for text that is no number.
  EXPECT_EQ(kcore::FolderIdNumber(id), 0u);
  id = kcore::GameFolderId(8006);
  EXPECT_EQ(kcore::FolderIdNumber(id), 8006u);
  id.bytes[10] = 'x';  // text after the NULs: no number
  EXPECT_EQ(kcore::FolderIdNumber(id), 0u);
  corvane_id text{};
  // The digits stop at the third byte, which is not NUL, so the 80 read so far is thrown away.
  std::memcpy(text.bytes, "80a6", 4);
  EXPECT_EQ(kcore::FolderIdNumber(text), 0u);
  corvane_id full{};
  // Sixteen digits fill the id and leave no NUL behind them; the end of the array has to stop the
  // reading.
  std::memset(full.bytes, '9', 16);
  EXPECT_EQ(kcore::FolderIdNumber(full), 9999999999999999u);
  EXPECT_EQ(kcore::GuidText(Content()), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  corvane_id high{};
  // Bytes above 0x7F must still print as two digits each, and the letters prove the upper case.
  std::memset(high.bytes, 0xAB, 16);
  EXPECT_EQ(kcore::GuidText(high), "{ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB}");
}

}  // namespace
