/*
 * Runs the cloud service against fake menus on loopback addresses and checks results, log lines
 * and what the menus received. An announcement goes in a fixed order: descriptions to the servers,
 * then the icon blocks and a refresh to the main server, and a failure at the main server or with
 * the icon stops what follows. The menus count requests and accepted connections, which is how
 * retries and reuse become visible. Time for the refresh interval comes from the fixture's clock,
 * while socket waits run in real time.
 */
#include "kestrix/servers/cloud/game_service_trovcloud.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/servers/cloud/tests/cloud_fixture.h"

using cloud_test::CloudTest;
using fakes::CloudMenuScript;

namespace {

std::string endpoint(const std::string& address, uint16_t port) { return address + ":" + std::to_string(port); }

// Polls every 5 ms until the condition holds or the time is up, then asks once more, so a
// condition that came true during the last sleep still counts. Needed where the fake notices a
// closed connection on its own thread.
bool waitUntil(const std::function<bool()>& condition, int ms = 5000) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    if (condition()) return true;
  return condition();
}

}  // namespace

TEST_F(CloudTest, AnnouncementSendsOneDescriptionPerServerTheIconAndARefresh) {
  startMenus({"127.0.0.1", "127.0.0.2"});
  // The main server is listed among the broadcast servers too: it still gets one description.
  auto svc = service("127.0.0.1", {"127.0.0.2", "127.0.0.1", "127.0.0.2"});
  EXPECT_EQ(svc->servers().size(), 2u);
  auto r = row(8006);
  CopyDbFormatText(r->gname, std::u16string(u"G\xD800x"));  // a lone surrogate
  LogCapture log;
  EXPECT_EQ(svc->NotifyInsert(r), 1);
  // The row was built without a first download time; the announcement fills it in from
  // gupdatetime, in the caller's row as well as in the package.
  EXPECT_EQ(r->gfirstdowntime, 1700000000u);

  for (const char* a : {"127.0.0.1", "127.0.0.2"}) {
    const auto got = menus[a].d->descriptions();
    ASSERT_EQ(got.size(), 1u) << a;
    EXPECT_EQ(got[0].gid, 8006u);
    // The lone surrogate has no UTF-8 form and arrives as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(got[0].gname, "G\xEF\xBF\xBDx");
    EXPECT_EQ(got[0].downloadpath, "D:\\games\\8006\\");
    // A 32-bit size with the top bit set must arrive widened without sign, not as a negative
    // number.
    EXPECT_EQ(got[0].gsize, 0xFFFFFFFFull);
    EXPECT_EQ(got[0].gfirstdowntime, 1700000000u);
    EXPECT_EQ(got[0].gupdatetime, 1700000000u);
    EXPECT_EQ(got[0].downver, 7u);
    EXPECT_EQ(got[0].gtorrentid, "torrent-id");
    EXPECT_EQ(got[0].grungame, "run.exe");
    EXPECT_TRUE(log.has("warning add game to: " + endpoint(a, dport) + ", done."));
  }
  EXPECT_EQ(menus["127.0.0.1"].b->icon("8006.ico"), std::string(100, 'i'));
  EXPECT_EQ(menus["127.0.0.1"].b->refreshes(), 1u);
  // Further servers get the description only; icon and refresh go to the main server.
  EXPECT_TRUE(menus["127.0.0.2"].b->iconBlocks().empty());
}

TEST_F(CloudTest, ARefusingServerFailsAloneAndLaterAnnouncementsGoOn) {
  startMenus({"127.0.0.1"});
  auto svc = service("127.0.0.1", {"127.0.0.3"});  // nothing listens on 127.0.0.3
  LogCapture log;
  auto r = row(8006);
  EXPECT_EQ(svc->SendLocalGame(r), 1);
  EXPECT_TRUE(log.has("warning add game to: " + endpoint("127.0.0.3", dport) + ", error: -10061")) << log.text();
  EXPECT_EQ(svc->NotifyInsert(r), 1);
  // One description came from SendLocalGame and one from NotifyInsert, so the refusing server held
  // up neither.
  EXPECT_EQ(menus["127.0.0.1"].d->descriptions().size(), 2u);
}

TEST_F(CloudTest, AnAddressWithoutIPv4FailsThatServerOnly) {
  startMenus({"127.0.0.1"});
  auto svc = service("127.0.0.1", {"::1"});
  LogCapture log;
  auto r = row(8006);
  // The result is the main server's; the IPv6-only address shows up just in the log, with its own
  // error.
  EXPECT_EQ(svc->SendLocalGame(r), 1);
  EXPECT_TRUE(log.has("warning add game to: ::1:" + std::to_string(dport) + ", error: -11001")) << log.text();
}

// What the main server answers decides the description's result and its log line.
TEST_F(CloudTest, BadRepliesAndRefusedAcksFailTheDescription) {
  struct Case {
    const char* name;
    CloudMenuScript script;
    int result;
    std::string line;  // after "add game to: <main>:<dport>, "
    size_t requests;   // a negative result is tried twice
  };
  CloudMenuScript status1, length70000, state5, wrongId;
  status1.status = 1;
  length70000.declaredLength = 70000;
  state5.ackState = 5;
  wrongId.wrongPkgid = true;
  // The first two replies fail in the header and the exchange is tried again. The last two arrive
  // as whole packages whose content says no, so they are not repeated; a refusing state comes back
  // negated, 5 as -5.
  const Case cases[] = {
      {"status 1", status1, -13, "error: -13", 2},
      {"length 70000", length70000, -13, "error: -13", 2},
      {"ack state 5", state5, -5, "state: 5", 1},
      {"wrong pkgid", wrongId, -13, "parse failed.", 1},
  };
  startMenus({"127.0.0.1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    menus["127.0.0.1"].d->setScript(c.script);
    auto svc = service("127.0.0.1");
    // The cases share one fake whose counter keeps running, so only the difference belongs to this
    // case.
    const size_t before = menus["127.0.0.1"].d->requests();
    LogCapture log;
    auto r = row(8006);
    EXPECT_EQ(svc->NotifyInsert(r), c.result);
    EXPECT_TRUE(log.has("warning add game to: " + endpoint("127.0.0.1", dport) + ", " + c.line)) << log.text();
    EXPECT_EQ(menus["127.0.0.1"].d->requests() - before, c.requests);
    // The main server's failure stops the announcement before the icon.
    EXPECT_TRUE(menus["127.0.0.1"].b->iconBlocks().empty());
    EXPECT_EQ(menus["127.0.0.1"].b->refreshes(), 0u);
  }
}

TEST_F(CloudTest, BadHeaderClosesTheConnection) {
  CloudMenuScript status1;
  status1.status = 1;
  startMenus({"127.0.0.1"}, status1);
  auto svc = service("127.0.0.1");
  const auto refresh = cloud_test::refreshPackage();
  std::vector<uint8_t> reply;
  // Exchange makes a single attempt: after the good exchange below the fake has counted two
  // requests, one for each call.
  EXPECT_EQ(svc->Exchange(u"127.0.0.1", dport, refresh.data(), 40, reply), -13);
  // After a bad header the rest of the stream cannot be trusted to start at a package boundary, so
  // the connection is dropped and the next exchange needs a second accept.
  EXPECT_TRUE(waitUntil([&] { return menus["127.0.0.1"].d->open() == 0; }));
  menus["127.0.0.1"].d->setScript({});
  EXPECT_EQ(svc->Exchange(u"127.0.0.1", dport, refresh.data(), 40, reply), 40);
  EXPECT_EQ(menus["127.0.0.1"].d->accepts(), 2u);
  // Not a package of its stated length: nothing is sent.
  EXPECT_EQ(svc->Exchange(u"127.0.0.1", dport, refresh.data(), 39, reply), -87);
  // The header states 41 bytes but 40 are passed; the call above has the opposite mismatch, 40
  // stated and 39 passed.
  EXPECT_EQ(svc->Exchange(u"127.0.0.1", dport, cloud_test::refreshPackage(41).data(), 40, reply), -87);
  EXPECT_EQ(svc->Exchange(u"127.0.0.1", dport, nullptr, 40, reply), -87);
  EXPECT_EQ(menus["127.0.0.1"].d->requests(), 2u);
}

TEST_F(CloudTest, TheMainServerDecidesAFurtherServerOnlyCounts) {
  startMenus({"127.0.0.1", "127.0.0.2"});
  CloudMenuScript refuse;
  refuse.ackState = 3;
  menus["127.0.0.2"].d->setScript(refuse);
  auto svc = service("127.0.0.1", {"127.0.0.2"});
  auto r = row(8006);
  EXPECT_EQ(svc->SendLocalGame(r), 1);
  EXPECT_EQ(svc->NotifyInsert(r), 1);

  // With the roles swapped the same refusal comes from the main server: its state 3 becomes -3 and
  // the icon is not sent.
  auto swapped = service("127.0.0.2", {"127.0.0.1"});
  EXPECT_EQ(swapped->NotifyInsert(r), -3);
  EXPECT_TRUE(menus["127.0.0.2"].b->iconBlocks().empty());
}

TEST_F(CloudTest, IconsGoInBlocksOf61440Bytes) {
  startMenus({"127.0.0.1"});
  auto svc = service("127.0.0.1");
  // Exactly one block long, the edge case: the full block does not show that the file has ended,
  // so an empty block at offset 61440 follows.
  std::string icon(61440, '\0');
  // Multiplying by 7 and cutting to a byte runs through all 256 values, so zero bytes and high
  // bytes are covered too.
  for (size_t i = 0; i < icon.size(); ++i) icon[i] = char(i * 7);
  auto r = row(8006, icon);
  EXPECT_EQ(svc->NotifyInsert(r), 1);
  const auto blocks = menus["127.0.0.1"].b->iconBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].offset, 0u);
  EXPECT_EQ(blocks[0].size, 61440u);
  EXPECT_EQ(blocks[1].offset, 61440u);
  EXPECT_EQ(blocks[1].size, 0u);
  EXPECT_EQ(blocks[1].name, "8006.ico");
  EXPECT_EQ(menus["127.0.0.1"].b->icon("8006.ico"), icon);

  auto big = row(8007, std::string(61440 * 2 + 5, 'x'));
  // 122885 bytes go as 61440, 61440 and 5. The short last block ends the file, so no empty one
  // follows: three blocks, and five with the two from before.
  EXPECT_EQ(svc->UploadIcon(dir.path() + "/games/8007/8007.ico"), 61440 * 2 + 5);
  EXPECT_EQ(menus["127.0.0.1"].b->iconBlocks().size(), 5u);
}

TEST_F(CloudTest, IconProblemsFailTheAnnouncementWithoutRefresh) {
  startMenus({"127.0.0.1"});
  auto svc = service("127.0.0.1");
  LogCapture log;
  auto empty = row(8001, std::string());
  // An empty file uploads zero bytes, which the announcement reports as -9; the upload itself does
  // reach the server.
  EXPECT_EQ(svc->NotifyInsert(empty), -9);
  auto missing = row(8002, std::nullopt);
  EXPECT_EQ(svc->NotifyInsert(missing), -2);
  auto folder = row(8003, std::nullopt);
  // A folder with the icon's name exists but cannot be read as a file, hence a different code from
  // the missing icon.
  std::filesystem::create_directory(dir.path() + "/games/8003/8003.ico");
  EXPECT_EQ(svc->NotifyInsert(folder), -1006);
  auto unmapped = row(8004);
  // The fixture maps drive D only, so a path on E leads to no local file and ends like a missing
  // icon.
  CopyDbFormatText(unmapped->gsvrpath, u"E:\\games\\8004\\");
  EXPECT_EQ(svc->NotifyInsert(unmapped), -2);
  EXPECT_TRUE(log.has("warning upload game icon [" + dir.path() + "/games/8002/8002.ico], file not found."));
  EXPECT_TRUE(log.has("warning upload game icon [" + dir.path() + "/games/8003/8003.ico], file failed."));
  // The empty file still sent its one empty block; nothing was refreshed.
  EXPECT_EQ(menus["127.0.0.1"].b->iconBlocks().size(), 1u);
  EXPECT_EQ(menus["127.0.0.1"].b->refreshes(), 0u);
  // Each of the four announcements sent its description before the icon was looked at.
  EXPECT_EQ(menus["127.0.0.1"].d->descriptions().size(), 4u);
}

TEST_F(CloudTest, ARefusedBlockEndsTheUploadAcceptedBlocksStillCount) {
  startMenus({"127.0.0.1"});
  auto svc = service("127.0.0.1");
  CloudMenuScript state2;
  state2.ackState = 2;
  menus["127.0.0.1"].b->setScript(state2);
  // 70000 bytes would need two blocks, 61440 and 8560; the single block counted below shows that
  // the refusal ended the upload.
  auto r = row(8006, std::string(70000, 'x'));
  EXPECT_EQ(svc->NotifyInsert(r), -9);  // the first block was refused
  EXPECT_EQ(menus["127.0.0.1"].b->iconBlocks().size(), 1u);
}

TEST_F(CloudTest, RefreshAtMostOncePerInterval) {
  startMenus({"127.0.0.1"});
  auto svc = service("127.0.0.1");
  auto r = row(8006);
  auto& b = *menus["127.0.0.1"].b;
  EXPECT_EQ(svc->NotifyInsert(r), 1);  // the first one is always sent
  EXPECT_EQ(b.refreshes(), 1u);
  nowNs += 3'000'000'000;
  EXPECT_EQ(svc->NotifyInsert(r), 1);
  EXPECT_EQ(b.refreshes(), 1u);
  // 3 s and 7 s add up to exactly the 10000 ms of the fixture's timing, so the limit itself
  // already allows a new refresh.
  nowNs += 7'000'000'000;  // 10 s after the first
  EXPECT_EQ(svc->NotifyInsert(r), 1);
  EXPECT_EQ(b.refreshes(), 2u);
  // The refresh just sent restarted the interval and the clock has not moved, so a direct call
  // sends nothing and returns 0.
  EXPECT_EQ(svc->NotifyRefresh(), 0);
}

TEST_F(CloudTest, ConnectionsAreReusedAndIdleDropsAreSurvived) {
  startMenus({"127.0.0.1"});
  for (auto* m : {menus["127.0.0.1"].d.get(), menus["127.0.0.1"].b.get()}) m->setIdleDropMs(200);
  auto svc = service("127.0.0.1");
  auto r = row(8006, std::string(61440 * 3, 'x'));
  EXPECT_EQ(svc->NotifyInsert(r), 1);
  EXPECT_EQ(menus["127.0.0.1"].d->accepts(), 1u);
  EXPECT_EQ(menus["127.0.0.1"].b->accepts(), 1u);  // four blocks and a refresh on one connection

  // The server drops the idle connections; the pool still holds them.
  EXPECT_TRUE(waitUntil([&] { return menus["127.0.0.1"].d->open() == 0 && menus["127.0.0.1"].b->open() == 0; }));
  // Moves past the refresh interval, so that the second announcement sends its refresh as well and
  // the count below can reach 2.
  nowNs += 20'000'000'000;
  EXPECT_EQ(svc->NotifyInsert(r), 1);
  EXPECT_EQ(menus["127.0.0.1"].d->descriptions().size(), 2u);
  // One new connection replaced the dropped one, and the description arrived once more, not twice.
  EXPECT_EQ(menus["127.0.0.1"].d->accepts(), 2u);
  EXPECT_EQ(menus["127.0.0.1"].b->refreshes(), 2u);
}

TEST_F(CloudTest, AServerThatClosesAfterEachRequestIsStillServed) {
  CloudMenuScript once;
  // The fake closes after one request, so a pooled connection is already dead when the next block
  // or announcement takes it.
  once.closeAfter = 1;
  startMenus({"127.0.0.1"}, once);
  auto svc = service("127.0.0.1");
  auto r = row(8006, std::string(61440 * 2, 'x'));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(svc->NotifyInsert(r), 1);
  // One description per announcement: replacing the dead connection did not deliver any of them
  // twice.
  EXPECT_EQ(menus["127.0.0.1"].d->descriptions().size(), 3u);
}

TEST_F(CloudTest, ACutReplyIsNeverKeptOnTheConnection) {
  CloudMenuScript cut;
  cut.partialBody = 2;
  // The pause is far longer than the 200 ms receive time-out set below, so the rest of the body
  // comes too late.
  cut.pauseMs = 1500;
  startMenus({"127.0.0.1"}, cut);
  // Must be set before service(), which copies the timing into the options.
  timing.ioMs = 200;
  auto svc = service("127.0.0.1");
  LogCapture log;
  auto r = row(8006);
  EXPECT_EQ(svc->SendLocalGame(r), -10060);
  EXPECT_TRUE(log.has("warning add game to: " + endpoint("127.0.0.1", dport) + ", error: -10060"));
  menus["127.0.0.1"].d->setScript({});
  EXPECT_EQ(svc->SendLocalGame(r), 1);
  // Two accepts belong to the failed call, which was tried twice, and one to the good call.
  // Reusing a connection with half a reply pending would have read the late bytes as the next
  // answer.
  EXPECT_EQ(menus["127.0.0.1"].d->accepts(), 3u);  // each cut reply closed its connection
}

TEST_F(CloudTest, AfterStopNothingConnects) {
  startMenus({"127.0.0.1", "127.0.0.2"});
  auto svc = service("127.0.0.1", {"127.0.0.2"});
  svc->Stop();
  auto r = row(8006);
  EXPECT_EQ(svc->NotifyInsert(r), -10009);
  // Only the announcement reports the stop as an error; removing and moving a game return 0, and
  // none of the three opens a connection.
  EXPECT_EQ(svc->NotifyRemove(8006, true), 0);
  EXPECT_EQ(svc->UpdatePath(8006, u"D:\\x\\"), 0);
  EXPECT_EQ(menus["127.0.0.1"].d->accepts() + menus["127.0.0.2"].d->accepts(), 0u);
  svc->ResetConnections();  // runs again
  EXPECT_EQ(svc->NotifyInsert(r), 1);
}
