#include "swarmelsrv/engine/transfer_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/tests/test_dir.h"
#include "platform/win_error.h"
#include "swarmelconn/vnet.h"
#include "swarmelsrv/engine/tests/tracker_record.h"
#include "testing/fake-tracker/fake_tracker.h"

namespace swarmelsrv {
namespace {

// The ring log (UTF-16LE with a byte-order mark) as ASCII text.
std::string ring_log_text(const std::string& home) {
  const std::string raw = platform_test::readFile(home + "/appdata/temp/swarmelsrv.log");
  std::string out;
  for (size_t i = 2; i + 1 < raw.size(); i += 2) out += raw[i];
  return out;
}

// The download thread handles posted entries after the pending synchronous message of the same
// wait, so what it tallies is waited for.
bool tallied_added(TransferEngine& engine, uint64_t n) {
  for (int i = 0; i < 20000; ++i) {
    if (engine.objects().download.tally().folder_added >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Counts the store's tracker hand-overs and the engine's calls, for the tests that look at the
// engine's own steps (the tracker threads have their test below).
class TrackerCounter final : public TrackerHandOver {
 public:
  void announce_folder(const TrackerEntry&, const FolderRecord&) override { announced.fetch_add(1); }
  void remove_folder(const uint8_t*) override { removed.fetch_add(1); }
  uint32_t start_tracker_threads(const TrackerList&) override {
    started.fetch_add(1);
    return 0;
  }
  void wake_all() override { woken.fetch_add(1); }
  void stop_all() override { stopped.fetch_add(1); }

  std::atomic<uint64_t> announced{0}, removed{0};
  std::atomic<uint32_t> started{0}, woken{0}, stopped{0};
};

class TransferEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((home() + "/appdata").c_str(), 0755);
    ::mkdir((home() + "/appdata/conf").c_str(), 0755);
    platform_test::writeFile(home() + "/machine-id", "00112233445566778899aabbccddeeff\n");
    platform_test::writeFile(home() + "/appdata/conf/peers.ini",
                             "[peers]\n66=127.0.0.5:9000\n[priorities]\n2001=5\n[conntypes]\nmaxconnecting=9\n");
  }
  EngineOptions options() {
    EngineOptions o;
    o.trackers = &counter_;
    o.home = home();
    o.machine_id_path = home() + "/machine-id";
    o.route_path = home() + "/no-route";
    o.timing.downloadWaitMs = 20;
    o.timing.serverWaitMs = 20;
    o.timing.liveLogGate = "kx-engine-test-no-viewer";
    o.timing.liveLogPort = 9;
    return o;
  }
  std::string home() const { return dir_.path(); }
  std::string conf(const char* name) const { return home() + "/appdata/conf/" + name; }

  platform_test::TestDir dir_;
  TrackerCounter counter_;
};

TEST_F(TransferEngineTest, StartWritesItsFilesAppliesSettingsAndStopEndsEverything) {
  uint64_t node = 0;
  {
    TransferEngine engine(options());
    ASSERT_EQ(engine.start(), 0u);
    EXPECT_EQ(engine.state(), kStateRunning);
    node = engine.values().node_id;
    EXPECT_NE(node >> 32, 0u);
    const std::string xml = platform_test::readFile(conf("p2pconfig.xml"));
    EXPECT_EQ(xml.rfind("\xEF\xBB\xBF<?xml", 0), 0u);
    EXPECT_NE(xml.find("pid=\"" + std::to_string(node) + "\""), std::string::npos);
    EXPECT_NE(xml.find("mid=\""), std::string::npos);
    EXPECT_EQ(platform::getProfileInt("NET", "LOCAL_PORT", 0, conf("vnet.ini")), 9927u);
    EXPECT_EQ(platform::getProfileInt("NET", "SUPERNODE", 0, conf("vnet.ini")), 9927u);
    EXPECT_EQ(engine.values().max_connecting, 9u);
    EXPECT_EQ(engine.store().fixed_peers(), (std::vector<uint64_t>{66}));
    ASSERT_EQ(engine.trackers().size(), 1u);
    EXPECT_EQ(engine.trackers().entries()[0].host, defaultTrackerHost());
    EXPECT_EQ(counter_.started, 1u);
    ASSERT_NE(engine.cipher(), nullptr);

    // A folder added while running reaches the download thread and the trackers.
    uint8_t folder[16] = {'2', '0', '0', '1'}, content[16];
    std::memset(content, 7, 16);
    FolderStore::NewFolder f;
    f.owner_id = 0x004D4152564F4C44ull;
    f.folder_id = folder;
    f.content_id = content;
    f.root = u"/srv/games/one";
    ASSERT_EQ(engine.store().add_folder(f), 0u);
    uint32_t status = 0;
    ASSERT_EQ(engine.store().folder_status(folder, &status), 0u);
    EXPECT_EQ(status >> 16 & 0xFF, 5u);
    EXPECT_EQ(counter_.announced, 1u);
    ASSERT_TRUE(tallied_added(engine, 1));
    // Once the thread has taken the folder in, it answers for it; an unknown content is not found.
    QueueMessage pg = QueueMessage::make(kTagProgress, true, content);
    EXPECT_EQ(engine.ports().post_download(pg), 0u);
    EXPECT_EQ(pg.word(), 0u);
    uint8_t unknown[16];
    std::memset(unknown, 9, 16);
    QueueMessage none = QueueMessage::make(kTagProgress, true, unknown);
    EXPECT_EQ(engine.ports().post_download(none), 0u);
    EXPECT_EQ(none.word(), platform::kErrorFileNotFound);

    EXPECT_EQ(engine.stop(), kStateStopping);
    EXPECT_EQ(engine.stop(), kStateStopping);  // once only
    EXPECT_TRUE(engine.objects().download.ended());
    EXPECT_TRUE(engine.objects().server.ended());
  }
  const std::string log = ring_log_text(home());
  EXPECT_EQ(log.rfind("swarmelsrv64 start.\r\n"), log.find("swarmelsrv64 start.\r\n"));
  EXPECT_EQ(count(log, "swarmelsrv64 exit.\r\n"), 1);

  // The next start keeps the node id and finds the folder again (sent as "fa": status 0).
  TransferEngine again(options());
  ASSERT_EQ(again.start(), 0u);
  EXPECT_EQ(again.values().node_id, node);
  EXPECT_EQ(again.store().folder_count(), 1u);
  EXPECT_TRUE(tallied_added(again, 1));
  EXPECT_EQ(again.stop(), kStateStopping);
}

TEST_F(TransferEngineTest, SecondEngineOnOneHomeFailsBeforeTouchingTheFirst) {
  TransferEngine first(options());
  ASSERT_EQ(first.start(), 0u);
  const std::string log_before = platform_test::readFile(home() + "/appdata/temp/swarmelsrv.log");
  {
    TransferEngine second(options());
    EXPECT_EQ(second.start(), platform::kErrorSharingViolation);
    EXPECT_EQ(second.state(), kStateStarting);
    EXPECT_EQ(second.start(), platform::kErrorInvalidState);  // started once only
  }
  EXPECT_EQ(platform_test::readFile(home() + "/appdata/temp/swarmelsrv.log"), log_before);
  EXPECT_EQ(first.state(), kStateRunning);
  uint8_t id[16] = {9};
  FolderStore::NewFolder f;
  f.owner_id = 0x004D4152564F4C44ull;
  f.folder_id = id;
  f.content_id = id;
  f.root = u"/srv/games/two";
  EXPECT_EQ(first.store().add_folder(f), 0u);  // the first's database is still its own
  EXPECT_EQ(first.stop(), kStateStopping);
}

TEST_F(TransferEngineTest, DatabaseThatCannotBeOpenedFailsTheStartWith1065AndFreesTheHome) {
  ASSERT_EQ(::mkdir((home() + "/appdata/swarmelsrv.fdb").c_str(), 0755), 0);
  {
    TransferEngine engine(options());
    EXPECT_EQ(engine.start(), platform::kErrorDatabaseDoesNotExist);
    EXPECT_EQ(engine.state(), kStateStarting);
    EXPECT_TRUE(engine.objects().download.ended());
  }
  EXPECT_NE(ring_log_text(home()).find("open database.\r\n"), std::string::npos);
  ASSERT_EQ(::rmdir((home() + "/appdata/swarmelsrv.fdb").c_str()), 0);
  TransferEngine engine(options());
  EXPECT_EQ(engine.start(), 0u);
}

// A folder store of 90 complete folders on disk, an engine started over it with its real tracker
// threads and one tracker of the settings document (the in-process fake): the loaded folders go
// out in batches after the logon and registration, the tracker's limits land in the engine
// values, a fetched folder's peers reach the download thread, a removal is told, and the stop
// says goodbye.
TEST_F(TransferEngineTest, TrackerThreadsAnnounceTheStoreAndTellChangesUntilTheStop) {
  auto add = [](TransferEngine& engine, uint32_t n, uint64_t total) {
    uint8_t folder[16] = {}, content[16] = {};
    std::memcpy(folder, &n, 4);
    std::memcpy(content, &n, 4);
    content[15] = 0xC1;
    const std::u16string root = u"/srv/games/g" + std::u16string(1, char16_t(u'A' + n % 26)) +
                                std::u16string(1, char16_t(u'A' + n / 26));
    FolderStore::NewFolder f;
    f.owner_id = 0x004D4152564F4C44ull;
    f.folder_id = folder;
    f.content_id = content;
    f.total_bytes = total;
    f.root = root;
    return engine.store().add_folder(f);
  };
  auto content_hex = [](uint32_t n) {
    std::vector<uint8_t> c(16, 0);
    std::memcpy(c.data(), &n, 4);
    c[15] = 0xC1;
    return fakes::toHex(c);
  };
  {
    TransferEngine filler(options());
    ASSERT_EQ(filler.start(), 0u);
    for (uint32_t n = 1; n <= 90; ++n) ASSERT_EQ(add(filler, n, 1), 0u) << n;
    filler.stop();
  }

  fakes::TrackerScript script;
  script.interval = 330;
  script.sendLimit = 100;
  script.receiveLimit = 50;
  script.limitMode = 1;
  script.logonBody = {8, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 192, 168, 1, 1, 192, 168, 1, 2};
  fakes::FakeTracker tracker("127.0.0.1", 0, script);
  const std::string address =
      "127.0.0.1:" + std::to_string(tracker.port()) + ":" + std::to_string(tracker.udpPort());
  // Flag bytes 0, 0: peer lists asked for, complete folders announced.
  platform_test::writeFile(conf("p2pconfig.xml"), "<corvane><tracker><t settings=\"" +
                                                      base64(tracker_record(0, 0, address)) +
                                                      "\"/></tracker></corvane>");
  EngineOptions o = options();
  o.trackers = nullptr;
  o.timing.trackerWakeMs = 20;
  o.timing.trackerReceiveWaitMs = 500;
  o.timing.registrationRetryMs = 10;
  o.timing.linkStatePollMs = 5;
  o.timing.goodbyeWaitMs = 10;
  TransferEngine engine(o);
  ASSERT_EQ(engine.start(), 0u);
  ASSERT_EQ(engine.trackers().size(), 1u);
  const uint64_t node = engine.values().node_id & 0xFFFFFFFFFFFFull;

  ASSERT_TRUE(tracker.waitForEvents(4, 10000));
  auto ev = tracker.events();
  EXPECT_EQ(ev[0].type, 0);
  EXPECT_EQ(ev[0].node, node);
  EXPECT_EQ(ev[1].type, 1);
  EXPECT_EQ(ev[1].length, 40u);
  EXPECT_EQ(ev[1].name, trackerRegistrationName());
  EXPECT_EQ(ev[2].type, 3);
  EXPECT_EQ(ev[2].argument, 1u);
  EXPECT_EQ(ev[2].ids.size(), 89u);
  EXPECT_EQ(ev[3].type, 3);
  EXPECT_EQ(ev[3].ids.size(), 1u);
  // The registration reply was applied before the announcements went out.
  EXPECT_EQ(engine.values().max_send_connections, 100u);
  EXPECT_EQ(engine.values().max_receive_connections, 50u);
  EXPECT_EQ(engine.values().limit_mode, 1u);
  EXPECT_EQ(engine.values().max_connecting, 15u);
  EXPECT_EQ(platform_test::readFile(conf("ipx.ini")), "[ver]\r\nver=8\r\n[4]\r\n192.168.1.1=192.168.1.2\r\n");
  EXPECT_EQ(vnet_state(), swarmelconn::kStateLoggedIn);  // logged on to the connection library

  // A folder being fetched: its peers (the fixed peer of peers.ini first) go to the download
  // thread as "sa".
  const uint64_t other = 0x0000123456789ABCull;
  std::vector<uint8_t> fetched(16, 0);
  fetched[0] = 200;
  fetched[15] = 0xC1;
  tracker.addHolder(other, fetched, true, {10, 0, 0, 5, 10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0xC7, 0x26});
  ASSERT_EQ(add(engine, 200, 0), 0u);
  bool handed = false;
  for (int i = 0; i < 5000 && !handed; ++i) {
    handed = engine.objects().download.tally().source_added >= 2;
    if (!handed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(handed);

  // Removal: type 5 with the ContentId.
  uint8_t folder7[16] = {7};
  ASSERT_EQ(engine.store().remove_by_folder_id(folder7), 0u);
  bool removed = false;
  for (int i = 0; i < 5000 && !removed; ++i) {
    for (const auto& e : tracker.events())
      removed |= e.type == 5 && e.ids == std::vector<std::string>{content_hex(7)};
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(removed);

  const size_t before = tracker.events().size();
  EXPECT_EQ(engine.stop(), kStateStopping);
  ASSERT_TRUE(tracker.waitForEvents(before + 1, 5000));
  const auto last = tracker.events().back();
  EXPECT_EQ(last.channel, "udp");
  EXPECT_EQ(last.type, 6);
  EXPECT_EQ(last.received, 16u);
  EXPECT_EQ(last.node, node);
}

// Two stoppers at once: one runs the steps, the other finds the engine stopping.
TEST_F(TransferEngineTest, StopFromTwoThreadsRunsItsStepsOnce) {
  for (int round = 0; round < 5; ++round) {
    TransferEngine engine(options());
    ASSERT_EQ(engine.start(), 0u);
    std::atomic<int> go{0};
    uint32_t results[2] = {};
    std::thread a([&] {
      while (!go) std::this_thread::yield();
      results[0] = engine.stop();
    });
    std::thread b([&] {
      while (!go) std::this_thread::yield();
      results[1] = engine.stop();
    });
    go = 1;
    a.join();
    b.join();
    EXPECT_EQ(results[0], kStateStopping);
    EXPECT_EQ(results[1], kStateStopping);
    EXPECT_EQ(counter_.stopped, round + 1u);
    EXPECT_EQ(counter_.woken, round + 1u);
  }
  EXPECT_EQ(count(ring_log_text(home()), "swarmelsrv64 exit.\r\n"), 1);  // the log of the last round
}

// 1,000 synchronous "fr" posts from several threads racing the stop: every one returns,
// answered (0) or refused because the download thread has ended (21).
TEST_F(TransferEngineTest, FolderRemovedPostsRacingTheStopAllReturn) {
  TransferEngine engine(options());
  ASSERT_EQ(engine.start(), 0u);
  std::atomic<int> answered{0}, refused{0}, other{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&] {
      uint8_t content[16] = {1};
      for (int i = 0; i < 250; ++i) {
        QueueMessage fr = QueueMessage::make(kTagFolderRemoved, true, content);
        const uint32_t rc = engine.ports().post_download(fr);
        (rc == 0 ? answered : rc == platform::kErrorNotReady ? refused : other).fetch_add(1);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(engine.stop(), kStateStopping);
  for (auto& t : posters) t.join();
  EXPECT_EQ(answered + refused, 1000);
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace swarmelsrv
