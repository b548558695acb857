/*
 * Runs catalogue refreshes against a fake HTTP service and checks what they leave behind:
 * requests, stored version, catalogue, kept archive, messages and log lines. The earlier tests
 * call RunOnce on the test's own thread, so results can be read as soon as it returns. The later
 * ones go through Start, Kick and Stop, where the work runs on the sync's thread; they use
 * eventually to wait for a recorder or a request count before taking the next step. Gate and
 * blocking recorders hold that thread at a known point, so that a kick or a quit arrives at a
 * chosen moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/catalogue/sync/tests/catalog_sync_fixture.h"
#include "kestrix/common/tests/eventually.h"
#include "platform/whole_file.h"

using fakes::BodyMode;
using fakes::textResponse;
using kestrix::CatalogSync;
using kestrix::RefreshOutcome;

namespace {

// Two complete games, so a full parse gives a catalogue of size 2. Only game 7 has a path, which a
// later test reads back as g\a.
const std::string kGames = R"(<doc V="3"><game I="7"><info N="A" P="g\a"/></game><game I="8"><info N="B"/></game></doc>)";
// Game 7 is closed before the error, while the info tag of game 8 never gets its closing bracket.
// The parse therefore fails with one game already in the catalogue.
const std::string kBroken = R"(<doc V="3"><game I="7"/><game I="8"><info N="x"</game>)";

// Which bytes the kept archive must hold after the run: nothing, the archive written beforehand,
// or the downloaded body. None is checked as an empty read.
enum History { None, Kept, Downloaded };

// One refresh scenario: the set-up in the first fields, then what RunOnce must return and leave
// behind. The rows fill it by position, so a new field has to go into each row at the same place.
struct Row {
  const char* name;
  // 0 selects the curl download and 1 the plain HTTP one. The choice shows in the expectations:
  // after a failed download the curl rows expect a second GET, the plain HTTP row for the same 404
  // only one.
  int refreshType;
  std::string reply;
  std::optional<fakes::CatalogueResponse> list;  // answer at /xml/list.zip; none: 404
  bool history;                                  // a kept archive exists beforehand
  History historyAfter;
  RefreshOutcome outcome;
  int gets;
  const char* firstGetVersion;  // "now": the current time; "" when no GET
  // Moves to the reply's version only after a merge of a downloaded list. It stays 0 when the kept
  // archive was merged instead, and also when the reply named no version.
  int64_t storedVersion;
  // Size of the catalogue in memory, which can be above 0 after a failure: the broken XML leaves
  // the one game read before the error.
  size_t games;
  int merges;
  std::vector<std::string> messages;  // "{base}" stands for the download base URL
  // Matched as substrings anywhere in the log, whereas messages are compared as a complete list,
  // order and repeats included.
  std::vector<std::string> logs;
  std::vector<std::string> absentLogs;
};

// A 200 answer whose body is an archive with the single entry list.xml.
fakes::CatalogueResponse zipOf(const std::string& xml) { return textResponse(200, catalogueZip(xml)); }

}  // namespace

TEST_F(CatalogSyncTest, RefreshScenarios) {
  const std::string kReply5 = "flag=0&file=list.zip&version=5";
  // Flags 0 and 2 lead to a download, 1 and 3 to Current, and "abc" fails when read as a number.
  // The refused curl body is exactly 1048576 bytes, 0x100000 in its message, so the limit already
  // refuses that size. An empty body fails at the unzip step and leaves the kept archive alone,
  // without falling back on it. A corrupt one fails at the same step but is still written as the
  // kept archive.
  const Row rows[] = {
      {"first refresh, plain HTTP", 1, kReply5, zipOf(kGames), false, Downloaded, RefreshOutcome::Merged, 1, "5", 5, 2, 1, {},
       {"info game data list download finish", "info flush data success 0 rows"}, {}},
      {"first refresh, curl", 0, kReply5, zipOf(kGames), false, Downloaded, RefreshOutcome::Merged, 1, "5", 5, 2, 1, {},
       {"info flush data success 0 rows"}, {"info game data list download finish"}},
      {"flag 1 keeps the file name", 1, "flag=1&file=other.zip&version=9", zipOf(kGames), false, None,
       RefreshOutcome::Current, 0, "", 0, 0, 0, {},
       {"info check pl version succeed flag=1.", "info game data list not need download"}, {}},
      {"flag 2 without version", 1, "flag=2&file=list.zip", zipOf(kGames), false, Downloaded, RefreshOutcome::Merged, 1, "now", 0,
       2, 1, {}, {}, {}},
      {"flag 3 without version", 1, "flag=3&file=list.zip", zipOf(kGames), false, None, RefreshOutcome::Current, 0, "", 0, 0,
       0, {}, {}, {}},
      {"flag that is no number", 1, "flag=abc&file=list.zip&version=5", zipOf(kGames), false, None, RefreshOutcome::Failed,
       0, "", 0, 0, 0, {}, {"error check pl version error: stoi"}, {}},
      {"reply without flag=, plain HTTP", 1, "<html>busy</html>", zipOf(kGames), false, None, RefreshOutcome::Failed, 0, "",
       0, 0, 0, {}, {"error check pl version faild: <html>busy</html>."}, {}},
      {"reply without flag= that holds line breaks", 1, "<html>\r\nerror forged line</html>", zipOf(kGames), false, None,
       RefreshOutcome::Failed, 0, "", 0, 0, 0, {}, {"error check pl version faild: <html>\\r\\nerror forged line</html>."},
       {"\nerror forged line"}},
      {"reply without flag=, curl", 0, "<html>busy</html>", zipOf(kGames), false, None, RefreshOutcome::Failed, 0, "", 0, 0,
       0, {}, {}, {"error check pl version faild: <html>busy</html>."}},
      {"flag= but no flag field", 1, "xflag=1", zipOf(kGames), false, None, RefreshOutcome::Failed, 0, "", 0, 0, 0, {},
       {"error check pl version failed, no flag in response: xflag=1"}, {}},
      {"404 twice, then the kept archive", 0, kReply5, std::nullopt, true, Kept, RefreshOutcome::FromHistory, 2, "5", 0, 2, 1,
       {"gamelist down fail:http status error:{base},404", "gamelist down fail:http status error:{base},404"},
       {"info flush data success 0 rows"}, {}},
      {"404 and no kept archive", 1, kReply5, std::nullopt, false, None, RefreshOutcome::Failed, 1, "5", 0, 0, 0, {},
       {"info read local gamedata err=2"}, {"info game data list download finish"}},
      {"body over 1 MiB on curl", 0, kReply5, textResponse(200, std::string(1048576, 'z')), false, None,
       RefreshOutcome::Failed, 2, "5", 0, 0, 0, {"game list size:{base}:0x100000", "game list size:{base}:0x100000"},
       {"info read local gamedata err=2"}, {}},
      {"no Content-Length on curl", 0, kReply5, textResponse(200, catalogueZip(kGames), BodyMode::Chunked), false, None,
       RefreshOutcome::Failed, 2, "5", 0, 0, 0,
       {"download gamelist file fail:{base}, 12150", "download gamelist file fail:{base}, 12150"}, {}, {}},
      {"empty body", 1, kReply5, textResponse(200, ""), true, Kept, RefreshOutcome::Failed, 1, "5", 0, 0, 0,
       {"gamelist unzip gamelist file fail:0x200"}, {"info unzip gamedata error"}, {}},
      {"corrupt archive", 1, kReply5, textResponse(200, "PK\x05\x06 not a zip"), false, Downloaded, RefreshOutcome::Failed, 1, "5",
       0, 0, 0, {"gamelist unzip gamelist file fail:0x200"}, {"info unzip gamedata error"}, {}},
      {"XML error in the middle", 1, kReply5, zipOf(kBroken), false, Downloaded, RefreshOutcome::Failed, 1, "5", 0, 1, 0,
       {"parse gamelist xml error: "}, {}, {"info flush data success 0 rows"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new scene for each row gives a new data folder and sync object, so no version, archive or
    // message of one row can reach the next.
    Scene scene(*this, row.refreshType);
    scene.fake.serveVersionCheck(row.reply);
    // The list is served even in rows that must not fetch it. An unwanted GET would then succeed
    // and show up in the request count and the catalogue.
    scene.fake.route("/xml/list.zip", row.list ? *row.list : textResponse(404, ""));
    const std::string kept = catalogueZip(kGames);
    // Has to follow the scene, whose constructor points KX_DATA_DIR at the fresh folder in which
    // the history file lives.
    if (row.history) writeHistory(kept);

    // The clock is read on both sides of the run because the request carries whole seconds: a run
    // that crosses a second boundary may send either value.
    const int64_t before = int64_t(std::time(nullptr));
    const RefreshOutcome outcome = scene.sync.RunOnce();
    const int64_t after = int64_t(std::time(nullptr));

    EXPECT_EQ(outcome, row.outcome);
    const auto posts = scene.requests("POST");
    // Asserted rather than expected, since the next check indexes the first element. A failure
    // here ends the whole test, not just this row.
    ASSERT_EQ(posts.size(), 1u);
    // Nothing has been merged in this scene yet, so the check reports version 0.
    EXPECT_EQ(posts[0].body, "version=0");
    const auto gets = scene.requests("GET");
    ASSERT_EQ(gets.size(), size_t(row.gets));
    if (row.gets > 0) {
      EXPECT_EQ(gets[0].path, "/xml/list.zip");
      const int64_t v = versionOf(gets[0].target);
      if (std::string(row.firstGetVersion) == "now") {
        EXPECT_GE(v, before);
        EXPECT_LE(v, after);
      } else {
        EXPECT_EQ(v, std::atoll(row.firstGetVersion));
      }
    }
    if (row.gets == 2) {
      EXPECT_GE(versionOf(gets[1].target), before);  // the second attempt asks with the current time
    }
    EXPECT_EQ(scene.sync.StoredVersion(), row.storedVersion);
    // Only a flag other than 1 that reads as a number takes the reply's file name.
    const bool named = row.reply.rfind("flag=0", 0) == 0 || row.reply.rfind("flag=2", 0) == 0 ||
                       row.reply.rfind("flag=3", 0) == 0;
    // rfind with position 0 is a prefix test. In the other rows the name keeps its initial value,
    // game_info_list.zip.
    EXPECT_EQ(scene.sync.FileName(), named ? "list.zip" : "game_info_list.zip");
    CatalogueMap copy;
    scene.sync.CopyCatalogue(copy);
    EXPECT_EQ(copy.size(), row.games);
    EXPECT_EQ(scene.merger->merges, row.merges);
    std::vector<std::string> expected;
    // The placeholder becomes the full URL of the archive, not only the host, because the messages
    // quote the address that was asked for.
    for (std::string m : row.messages) expected.push_back(withBase(m, scene.fake.baseUrl() + "/xml/list.zip"));
    auto messages = scene.sync.TakeMessages();
    // The text after this prefix comes from the XML parser, so only the beginning is compared. The
    // count is asserted first to make the index valid.
    if (!expected.empty() && expected[0] == "parse gamelist xml error: ") {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].rfind(expected[0], 0), 0u) << messages[0];
    } else {
      EXPECT_EQ(messages, expected);
    }
    for (const auto& l : row.logs) EXPECT_NE(scene.log.text().find(l), std::string::npos) << l << "\n" << scene.log.text();
    // The forged-line row depends on this search: its pattern starts with a real line break, so it
    // is found only if the reply managed to begin a log line of its own. The escaped form is
    // expected in the row's logs.
    for (const auto& l : row.absentLogs) EXPECT_EQ(scene.log.text().find(l), std::string::npos) << l;
    // The steps after a refresh run whatever the refresh achieved.
    EXPECT_EQ(scene.merger->specialMarks, 1);
    EXPECT_EQ(scene.merger->removals, 1);
    EXPECT_EQ(scene.writer->writes, 1);
    // The kept archive is replaced by a downloaded non-empty body only.
    const std::string history = platform_test::readFile(CatalogSync::HistoryPath());
    // Downloaded dereferences the row's list, so a row that expects it must provide one. The
    // comparison covers the raw archive bytes, not the games inside.
    EXPECT_EQ(history, row.historyAfter == Downloaded ? *row.list->body : row.historyAfter == Kept ? kept : "");
  }
}

namespace {

// EndProgram is called on the sync's thread while the test polls seen from its own, so both take
// the mutex. Recording the call instead of ending the process lets the test go on and count it.
struct RecordingNotice : kestrix::IFatalNotice {
  void EndProgram(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(text + "|" + caption);
  }
  // Hands out a copy made under the lock, so the caller can compare it while further calls may
  // still arrive.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

}  // namespace

// With a bare host and port as check URL the refresh fails before a request leaves: the log names
// the URL and the service sees no POST.
TEST_F(CatalogSyncTest, PlainHttpCheckNeedsACheckUrlWithAPath) {
  Scene scene(*this, 1);
  scene.fake.serveVersionCheck("flag=0&file=list.zip&version=5");
  const std::string url = scene.fake.baseUrl();
  // The sync object already exists at this point, so the test relies on szUrl being read from
  // config.ini when the refresh runs.
  platform::writeProfileString("config", "szUrl", url, scene.dir.file("config.ini"));
  EXPECT_EQ(scene.sync.RunOnce(), RefreshOutcome::Failed);
  EXPECT_TRUE(scene.log.has("error init httpclient err,url=" + url)) << scene.log.text();
  EXPECT_TRUE(scene.requests("POST").empty());
}

// Two refreshes on one sync object, for both download kinds. The first merges version 5; the
// second sends that version, ends in Current and fetches nothing, so the GET count stays at 1.
TEST_F(CatalogSyncTest, MergedVersionIsSentByTheNextCheckAndThePendingListIsRenewed) {
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    Scene scene(*this, type);
    scene.fake.serveVersionCheck("flag=0&file=list.zip&version=5");
    scene.fake.serveFile("/xml/list.zip", catalogueZip(kGames));
    std::vector<uint32_t> pending{5, 9};
    // The lambda captures the vector by reference. Changing it between the runs shows that the
    // source is asked again in each refresh, even in one that ends in Current.
    scene.sync.SetPendingGameIdsSource([&] { return pending; });

    ASSERT_EQ(scene.sync.RunOnce(), RefreshOutcome::Merged);
    // Taking the list also empties it, which is why the second take returns nothing until the next
    // refresh fills it again.
    EXPECT_EQ(scene.sync.TakePendingGameIds(), (std::vector<uint32_t>{5, 9}));
    EXPECT_TRUE(scene.sync.TakePendingGameIds().empty());
    ASSERT_TRUE(scene.sync.FindGame(7));
    EXPECT_EQ(scene.sync.FindGame(7)->gpath, u"g\\a");

    pending = {9};
    EXPECT_EQ(scene.sync.RunOnce(), RefreshOutcome::Current);
    const auto posts = scene.requests("POST");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].body, "version=5");
    EXPECT_EQ(posts[1].header("Content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(scene.requests("GET").size(), 1u);
    EXPECT_EQ(scene.sync.TakePendingGameIds(), (std::vector<uint32_t>{9}));
    // The catalogue of the last parse stays for its readers.
    EXPECT_TRUE(scene.sync.FindGame(8));
  }
}

// One failed row is enough to turn the refresh into Failed. The version then stays 0, so the next
// check does not claim to hold a catalogue that was merged only in part.
TEST_F(CatalogSyncTest, FailedRowsKeepTheStoredVersion) {
  Scene scene(*this, 1);
  scene.fake.serveVersionCheck("flag=0&file=list.zip&version=5");
  scene.fake.serveFile("/xml/list.zip", catalogueZip(kGames));
  scene.merger->failedRows = 1;
  EXPECT_EQ(scene.sync.RunOnce(), RefreshOutcome::Failed);
  // Size 2 is the number of games parsed and row 1 is the merger's return value.
  EXPECT_TRUE(scene.log.has("error flush data fail. HRESULT: 0, pl size: 2, row: 1"));
  EXPECT_EQ(scene.sync.StoredVersion(), 0);
  EXPECT_EQ(scene.sync.RunOnce(), RefreshOutcome::Failed);
  EXPECT_EQ(scene.requests("GET").size(), 2u);  // the same catalogue is offered again
}

// The kept archive is read although no download was tried, and the outcome remains that of the
// check: Failed or Current, not FromHistory. Compare the table's 404 row, where a list was offered
// and the kept archive is merged in its place.
TEST_F(CatalogSyncTest, KeptArchiveFillsAnEmptyCatalogueWhenNoDownloadIsOffered) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // none: the check answers 404
    RefreshOutcome outcome;
  } cases[] = {{"service refuses the check", std::nullopt, RefreshOutcome::Failed},
               {"service says up to date", "flag=1", RefreshOutcome::Current}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(*this, 0);
    if (c.reply) scene.fake.serveVersionCheck(*c.reply);
    writeHistory(catalogueZip(kGames));
    EXPECT_EQ(scene.sync.RunOnce(), c.outcome);
    CatalogueMap games;
    scene.sync.CopyCatalogue(games);
    EXPECT_EQ(games.size(), 2u);
    EXPECT_EQ(scene.merger->merges, 0);  // read for the catalogue's readers, never merged
    EXPECT_EQ(scene.sync.StoredVersion(), 0);
    EXPECT_TRUE(scene.log.has("info catalogue read from the kept list: 2 games"));
  }
}

// The write of the new archive is made to fail half-way. The refresh must go on with the bytes in
// memory, and the earlier archive must survive byte for byte.
TEST_F(CatalogSyncTest, AFailedHistoryWriteKeepsTheOldArchiveWhole) {
  Scene scene(*this, 1);
  scene.fake.serveVersionCheck("flag=0&file=list.zip&version=5");
  scene.fake.serveFile("/xml/list.zip", catalogueZip(kGames));
  // A catalogue without games, so its bytes differ from the download and a replaced file cannot
  // pass for the old one.
  const std::string old = catalogueZip("<doc V=\"1\"/>");
  writeHistory(old);
  platform::setReplaceFaultForTest([](platform::ReplaceStage s) { return s == platform::ReplaceStage::PartWritten ? ENOSPC : 0; });
  const RefreshOutcome outcome = scene.sync.RunOnce();
  // Cleared before the checks and before any other test runs, since the hook is set through a free
  // function and does not go away with the scene.
  platform::setReplaceFaultForTest({});
  EXPECT_EQ(outcome, RefreshOutcome::Merged);  // the downloaded bytes are still used
  // The injected ENOSPC is logged as 112, the Windows number for a full disk.
  EXPECT_TRUE(scene.log.has("error write local gamedata err=112"));
  EXPECT_EQ(platform_test::readFile(CatalogSync::HistoryPath()), old);
  // No temporary file is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(scene.dir.path()))
    EXPECT_TRUE(e.path().filename() == "history" || e.path().filename() == "config.ini") << e.path();
}

// This flag value sends the refresh to the fatal notice instead of a download: one notice, one
// POST, no GET, and the server writer is not reached.
TEST_F(CatalogSyncTest, ExitFlagTellsTheNoticeOnceAndEndsTheThread) {
  Scene scene(*this, 1);
  scene.fake.serveVersionCheck("flag=1702390132&file=list.zip&version=5");
  auto notice = std::make_shared<RecordingNotice>();
  scene.sync.SetFatalNotice(notice);
  ASSERT_TRUE(scene.sync.Start());
  // The notice comes from the sync's thread, so the test waits for it before it kicks.
  ASSERT_TRUE(eventually([&] { return !notice->seen().empty(); }));
  scene.sync.Kick();  // the thread has ended: nothing more is asked
  scene.sync.Stop();
  EXPECT_EQ(notice->seen(), std::vector<std::string>{"软件版本需要升级|软件版本"});
  EXPECT_EQ(scene.requests("POST").size(), 1u);
  EXPECT_EQ(scene.requests("GET").size(), 0u);
  EXPECT_EQ(scene.writer->writes, 0);
}

TEST_F(CatalogSyncTest, QuitDuringTheReadEndsTheDownloadAtOnceWithoutAMessage) {
  for (const int refreshType : {0, 1}) {
    SCOPED_TRACE(refreshType);
    Scene scene(*this, refreshType);
    scene.fake.serveVersionCheck("flag=0&file=list.zip&version=5");
    // The service starts the body and then stalls, so a read that did not notice the quit would
    // keep waiting for the rest.
    scene.fake.route("/xml/list.zip", textResponse(200, std::string(200000, 'z'), BodyMode::StallMidBody));
    const uint32_t abandoned = platform::Thread::abandonedCount();
    ASSERT_TRUE(scene.sync.Start());
    // Waiting for the GET makes sure that Stop falls into the download and not into the version
    // check before it.
    ASSERT_TRUE(eventually([&] { return scene.requests("GET").size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    scene.sync.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // An unchanged count shows that the thread ended by itself. Without this check, a Stop that
    // gave up on its thread could also meet the time limit above.
    EXPECT_EQ(platform::Thread::abandonedCount(), abandoned);
    // A download cut short by the quit is not reported as a failed one.
    EXPECT_TRUE(scene.sync.TakeMessages().empty());
    EXPECT_EQ(scene.requests("GET").size(), 1u);  // no second attempt on the way out
    EXPECT_EQ(scene.sync.StoredVersion(), 0);
  }
}

namespace {

// A writer that holds the first refresh open until the test lets it go.
struct GateWriter : kestrix::ICatalogServerWriter {
  void WriteCatalogueToServer(kestrix::CatalogSync& sync) override {
    if (++writes == 1) {
      // Set before onFirst runs. The quit test waits for this flag and only then calls Stop, while
      // its onFirst waits for the quit; in the other order each side would wait for the other.
      entered = true;
      if (onFirst) onFirst(sync);
      // The ten-second limit lets the sync's thread go on if a failing test never opens the gate.
      eventually([&] { return released.load(); }, std::chrono::seconds(10));
    }
  }
  // Runs on the sync's thread, inside the first refresh. It is read without a lock, so it has to
  // be set before Start.
  std::function<void(kestrix::CatalogSync&)> onFirst;
  std::atomic<int> writes{0};
  std::atomic<bool> entered{false}, released{false};
};

}  // namespace

// Three kicks during the open refresh merge into one pending request: two writes and two POSTs in
// total, not four.
TEST_F(CatalogSyncTest, KicksDuringARefreshGiveOneMoreRefresh) {
  Scene scene(*this, 1);
  scene.fake.serveVersionCheck("flag=1");
  auto gate = std::make_shared<GateWriter>();
  scene.sync.SetServerWriter(gate);
  ASSERT_TRUE(scene.sync.Start());
  ASSERT_TRUE(eventually([&] { return gate->entered.load(); }));
  for (int i = 0; i < 3; ++i) scene.sync.Kick();
  gate->released = true;
  ASSERT_TRUE(eventually([&] { return gate->writes == 2; }));
  // Leaves time for a surplus refresh to show itself before the counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  scene.sync.Stop();
  EXPECT_EQ(gate->writes, 2);
  EXPECT_EQ(scene.requests("POST").size(), 2u);
}

TEST_F(CatalogSyncTest, QuitWinsOverAPendingKick) {
  Scene scene(*this, 1);
  scene.fake.serveVersionCheck("flag=1");
  auto gate = std::make_shared<GateWriter>();
  // Inside the first refresh: a kick is pending, then quit arrives before the thread waits again.
  gate->onFirst = [&](kestrix::CatalogSync& sync) {
    // The lambda holds the gate's shared pointer by reference. A copy stored in the gate's own
    // member would keep the gate alive for ever.
    sync.Kick();
    eventually([&] { return sync.QuitRequested(); });
    gate->released = true;
  };
  scene.sync.SetServerWriter(gate);
  ASSERT_TRUE(scene.sync.Start());
  ASSERT_TRUE(eventually([&] { return gate->entered.load(); }));
  // Sets the quit that onFirst is waiting for, then waits for the thread. The pending kick must
  // not start a second refresh, so both counts stay at 1.
  scene.sync.Stop();
  EXPECT_EQ(gate->writes, 1);
  EXPECT_EQ(scene.requests("POST").size(), 1u);
}

TEST_F(CatalogSyncTest, RefreshesWhenTheIntervalPasses) {
  kestrix::CatalogSyncTimings timings;
  timings.refreshIntervalMs = 50;
  Scene scene(*this, 1, timings);
  scene.fake.serveVersionCheck("flag=1");
  ASSERT_TRUE(scene.sync.Start());
  EXPECT_FALSE(scene.sync.Start());  // one thread at a time
  // No kick is given here, so the writes after the first can come only from the 50 ms interval.
  EXPECT_TRUE(eventually([&] { return scene.writer->writes >= 3; }));
  scene.sync.Stop();
  const int after = scene.writer->writes;
  scene.sync.Kick();  // ignored once stopped
  // Two intervals long, so a timer or a kick that still worked would raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(scene.writer->writes, after);
}

namespace {

// A merger that holds the catalogue lock until the test lets it go.
struct BlockingMerger : RecordingMerger {
  int MergeCatalogue(kestrix::CatalogSync& sync) override {
    std::lock_guard<std::recursive_mutex> lock(sync.catalogueLock());
    // Set with the lock already held, so a test that sees it knows the catalogue is locked from
    // then on. The return value 0 reports no failed rows, hence the later log of a successful
    // flush.
    entered = true;
    eventually([&] { return released.load(); }, std::chrono::seconds(10));
    return 0;
  }
  std::atomic<bool> entered{false}, released{false};
};

}  // namespace

// The thread is stuck in the merge when the 50 ms of the stop wait run out. Stop returns although
// the catalogue lock is held; the merge may finish later, but the special marks, the pending list
// and the server writer must not be reached any more.
TEST_F(CatalogSyncTest, AThreadThatOutlivesTheStopWaitIsLeftAloneAndChangesNothingMore) {
  kestrix::CatalogSyncTimings timings;
  timings.stopWaitMs = 50;
  Scene scene(*this, 1, timings);
  scene.fake.serveVersionCheck("flag=0&file=list.zip&version=5");
  scene.fake.serveFile("/xml/list.zip", catalogueZip(kGames));
  auto merger = std::make_shared<BlockingMerger>();
  scene.sync.SetMerger(merger);
  std::atomic<int> pendingReads{0};
  scene.sync.SetPendingGameIdsSource([&] {
    ++pendingReads;
    return std::vector<uint32_t>{1};
  });
  const uint32_t abandoned = platform::Thread::abandonedCount();
  ASSERT_TRUE(scene.sync.Start());
  ASSERT_TRUE(eventually([&] { return merger->entered.load(); }));
  scene.sync.Stop();
  // The counter goes beyond this scene, so it is compared with the value read before Start.
  EXPECT_EQ(platform::Thread::abandonedCount(), abandoned + 1);
  EXPECT_TRUE(scene.log.has("warning catalogue sync did not end within 50 ms; it is left to finish alone"));
  merger->released = true;
  ASSERT_TRUE(eventually([&] { return scene.log.has("info flush data success 0 rows"); }));
  // Readers get the catalogue once the merge has let go of it.
  CatalogueMap games;
  scene.sync.CopyCatalogue(games);
  EXPECT_EQ(games.size(), 2u);
  // The thread is still on its own here. The pause gives it time to run the later steps if the
  // quit did not hold them back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(merger->specialMarks, 0);
  EXPECT_EQ(pendingReads, 0);
  EXPECT_EQ(scene.writer->writes, 0);
}
