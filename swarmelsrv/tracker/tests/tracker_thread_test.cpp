// Tracker threads against the fake tracker in process, with a driven clock for the announce and
// statistics timers and shortened waits.
#include "swarmelsrv/tracker/tracker_thread.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/little_endian.h"
#include "swarmelsrv/tracker/tracker_build_settings.h"
#include "swarmelsrv/tracker/tracker_threads.h"
#include "testing/fake-tracker/fake_tracker.h"

namespace swarmelsrv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bit 32 is set, so this id lies above 2^32. The registration test sets it against the plain id
// 77, for which the limits in the reply are ignored.
constexpr uint64_t kNode = (uint64_t{1} << 32) | 77;

// Stores n little-endian in the first four bytes, so each n gives a different folder. The fixed
// last byte keeps id(0) from being all zeros.
ContentId id(uint32_t n) {
  ContentId c{};
  platform::storeU32(c.data(), n);
  c[15] = 0xC1;
  return c;
}
std::string hexOf(const ContentId& c) { return contentIdHex(c); }

// Records what the tracker threads hand to their host and feeds them values chosen by the test.
// Calls come in on the tracker threads while the test body runs, so the address and the vectors
// are guarded by m, while the single numbers are atomics that a test may change in mid-run.
class TestHost : public TrackerHost {
 public:
  // Copies the address even when it returns false; the return value alone says whether the address
  // counts as known. Clearing filled holds back the registration that needs it.
  bool ownAddress(OwnAddress& out) override {
    std::lock_guard g(m);
    out = own;
    return filled;
  }
  void setPeerInfo(uint64_t node, const swarmelconn::AddressBlock& block) override {
    std::lock_guard g(m);
    peers.emplace_back(node, block);
  }
  void setIntervalBit(uint32_t bit) override {
    std::lock_guard g(m);
    intervalBits.push_back(bit);
  }
  void setServer(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void login(const swarmelconn::BuddyItem& item, const char16_t*) override {
    std::lock_guard g(m);
    logins.push_back(item.kind);
  }
  uint32_t linkState() override { return swarmelconn::kStateLoggedIn; }
  void logoff() override {}
  // The 64 in the parameter is not checked by the compiler, since an array parameter is only a
  // pointer; the caller must supply that many bytes. They are copied into an array owned by the
  // test, so posted stays readable after the call returns.
  void postToDownload(const uint8_t message[64]) override {
    std::lock_guard g(m);
    std::array<uint8_t, 64> copy;
    std::copy(message, message + 64, copy.begin());
    posted.push_back(copy);
  }
  uint32_t knownPeers() override { return known; }
  uint64_t sendingRate() override { return sending; }
  uint64_t receivingRate() override { return receiving; }

  std::atomic<uint32_t> known{0};
  std::atomic<uint64_t> sending{0}, receiving{0};

  std::mutex m;
  OwnAddress own;
  bool filled = true;
  std::vector<std::pair<uint64_t, swarmelconn::AddressBlock>> peers;
  std::vector<uint32_t> intervalBits;
  std::vector<uint32_t> logins;
  std::vector<std::array<uint8_t, 64>> posted;
};

// The engine-wide words the threads are pointed at (the engine points them at its own values).
struct TestValues {
  std::atomic<uint32_t> currentSendingConnections{0}, currentReceivingConnections{0};
  std::atomic<uint32_t> maxSendConnectionLimit{0}, maxReceiveConnectionLimit{0};
  std::atomic<uint32_t> maxSendRateLimit{0}, maxReceiveRateLimit{0};
  std::atomic<uint64_t> totalBytesSent{0};
  std::atomic<uint32_t> limitMode{0}, maxConnecting{0}, morePeers{0};

  // Hands out pointers to this object's members, so the object must outlive every thread that uses
  // the view. The initialiser is positional: several neighbours share a type, and swapping two of
  // them would still compile.
  TrackerEngineValues view() {
    return {&currentSendingConnections, &currentReceivingConnections, &maxSendConnectionLimit,
            &maxReceiveConnectionLimit, &maxSendRateLimit, &maxReceiveRateLimit, &totalBytesSent,
            &limitMode, &maxConnecting, &morePeers};
  }
};

class TrackerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's ini files. The directory is emptied first because a process id can come round again.
    dir_ = fs::temp_directory_path() / ("tracker-thread-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    inet_pton(AF_INET, "127.0.0.1", &host_.own.block.address1);
    host_.own.block.address2 = host_.own.block.address1;
    host_.own.block.word2 = 9927;

    // Advancing clock_ moves the timers without real waiting, but the waits set below still pass
    // in real time, as do the limits in waitLog and quietFor.
    ctx_.clock = &clock_;
    ctx_.timing.trackerWakeMs = 20;
    ctx_.timing.trackerReceiveWaitMs = 200;
    ctx_.timing.registrationRetryMs = 10;
    ctx_.timing.goodbyeWaitMs = 10;
    ctx_.timing.linkStatePollMs = 5;
    ctx_.host = &host_;
    ctx_.values = values_.view();
    ctx_.settings.nodeId = kNode;
    ctx_.settings.account = 3 * 256;
    ctx_.settings.registrationName = trackerRegistrationName();
    ctx_.settings.ipxIniPath = (dir_ / "ipx.ini").string();
    ctx_.settings.vnetIniPath = (dir_ / "vnet.ini").string();
    // Called from the tracker threads, hence the lock. The level goes in front of the text, which
    // lets a test match it too, as in "0 err(127): cannot logon".
    ctx_.log = [this](int level, std::string_view text) {
      std::lock_guard g(logMutex_);
      log_.push_back(std::to_string(level) + " " + std::string(text));
    };
    // Both limits start above zero because they steer the announcements: a send limit is one
    // condition for fetching with type 4, and the receive limit sets the budget for announcing
    // fetched folders.
    values_.maxSendConnectionLimit = 100;
    values_.maxReceiveConnectionLimit = 100;
    entry_.host = "127.0.0.1";
    entry_.tcp_port = fake_.port();
    entry_.udp_port = fake_.udpPort();
  }
  void TearDown() override {
    // The threads stop before the directory goes, since a running one could still read or write
    // its ini files there. Tests that stop threads_ themselves reach this as a second stop.
    threads_.stop();
    fs::remove_all(dir_);
  }

  // Polls every 5 ms and returns at the first match anywhere in the log. A line from earlier in
  // the test matches at once, so waiting for a repeat needs a text that is new or a log that was
  // cleared.
  bool waitLog(const std::string& part, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (logCount(part) > 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  size_t logCount(const std::string& part) {
    std::lock_guard g(logMutex_);
    size_t n = 0;
    // Each line adds at most one, however often the text occurs in it.
    for (const auto& l : log_) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string logText() {
    std::lock_guard g(logMutex_);
    std::string all;
    for (const auto& l : log_) all += l + "\n";
    return all;
  }
  // TCP and UDP events as "type/argument/ids" words, e.g. "0", "1", "3/1/89", "5/-/1".
  std::vector<fakes::TrackerEvent> events() { return fake_.events(); }
  // n is the total since the fake was created, not the number of new events. To wait for three
  // more, take the size first and pass before + 3.
  bool waitEvents(size_t n) { return fake_.waitForEvents(n, 5000); }
  // Lets the thread wake several times and reports whether any event arrived meanwhile.
  bool quietFor(std::chrono::milliseconds span) {
    // The span has to cover several wakes of the thread to prove anything; with a wake time of 20
    // ms, 100 ms leaves room for about five.
    const size_t before = events().size();
    std::this_thread::sleep_for(span);
    return events().size() == before;
  }
  std::string addr() { return "127.0.0.1:" + std::to_string(fake_.port()); }

  fakes::FakeTracker fake_;
  fs::path dir_;
  ManualMsClock clock_{1'000'000};
  TestValues values_;
  TestHost host_;
  TrackerContext ctx_;
  // Folders are queued with a pointer to this entry, so it must live as long as the threads. Tests
  // set its flags and ports before they queue anything.
  TrackerEntry entry_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  TrackerThreadSet set_;
  // Declared last on purpose: it is built from set_ and ctx_, and members are destroyed in reverse
  // order, so it goes away before the log, the host and the fake that its threads use. It is built
  // before SetUp fills ctx_, so those settings have to be in place by start().
  TrackerThreads threads_{set_, ctx_};
};

// All 90 folders are queued before start, so the first pass sees them together: logon,
// registration, then one message with 89 ids and one with the last id, four events in all.
TEST_F(TrackerThreadTest, FirstPassLogsOnRegistersAndAnnouncesInBatchesOf89) {
  for (uint32_t i = 0; i < 90; ++i) threads_.queueFolder(&entry_, kNotifyComplete, id(i));
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitEvents(4));
  EXPECT_TRUE(quietFor(100ms));  // nothing more until something changes or statistics are due
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].type, 0);
  EXPECT_EQ(ev[0].node, kNode);
  EXPECT_EQ(ev[1].type, 1);
  // 24 bytes of address block followed by the 16 bytes of the name.
  EXPECT_EQ(ev[1].length, 40u);
  EXPECT_EQ(ev[1].name, trackerRegistrationName());
  // rfind with start position 0 can only match at the very beginning, so a result of 0 means the
  // name starts with this prefix.
  EXPECT_EQ(ev[1].name.rfind("oejyvcyc/", 0), 0u);
  EXPECT_EQ(ev[2].type, 3);
  // Argument 1 marks complete folders; the same type with argument 0 announces folders still being
  // fetched.
  EXPECT_EQ(ev[2].argument, 1u);
  EXPECT_EQ(ev[2].ids.size(), 89u);
  EXPECT_EQ(ev[3].type, 3);
  EXPECT_EQ(ev[3].ids.size(), 1u);
  EXPECT_TRUE(waitLog("successfully sent complete folders(90) to tracker(" + addr() + ")."));
  EXPECT_EQ(host_.logins, std::vector<uint32_t>{7});
}

TEST_F(TrackerThreadTest, RemovalOfANeverAnnouncedFolderIsSentAndAnIdleThreadSendsNothing) {
  threads_.queueFolder(&entry_, kNotifyComplete, id(1));
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitLog("successfully sent complete folders(1)"));
  threads_.removeFolder(id(2));  // never announced
  threads_.removeFolder(id(1));
  // The removal of id(1) was queued second, so its log line also shows that the one for id(2) has
  // gone out, and both events can be checked.
  ASSERT_TRUE(waitLog("successfully removed folder(" + hexOf(id(1)) + ")"));
  std::vector<fakes::TrackerEvent> removals;
  for (const auto& e : events())
    if (e.type == 5) removals.push_back(e);
  ASSERT_EQ(removals.size(), 2u);
  EXPECT_EQ(removals[0].argument, 0xFFFFFFFFu);
  EXPECT_EQ(removals[0].ids, std::vector<std::string>{hexOf(id(2))});
  EXPECT_EQ(removals[1].ids, std::vector<std::string>{hexOf(id(1))});
  // No folders and nothing queued: no logon, no registration, no statistics, whatever the time.
  clock_.advance(10'000'000'000ull);
  EXPECT_TRUE(quietFor(300ms));
}

TEST_F(TrackerThreadTest, RestartNoticeLogsOnAgainAndStateFlagZeroReannouncesEverything) {
  for (uint32_t i = 0; i < 3; ++i) threads_.queueFolder(&entry_, kNotifyComplete, id(i));
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitLog("successfully sent complete folders(3)"));
  uint16_t port = 0;
  // The port reads 0 until the thread has its UDP socket, so this polls for up to 100 x 5 ms.
  for (int i = 0; i < 100 && !(port = threads_.udpPortOf(&entry_)); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(port, 0);
  std::this_thread::sleep_for(50ms);

  // More body announced than the datagram holds: ignored.
  ASSERT_TRUE(fake_.sendRestartNotice(kNode, 10, 2, port));
  EXPECT_TRUE(quietFor(200ms));
  EXPECT_EQ(logCount("may have been restarted"), 0u);

  auto script = fake_.script();
  // The flag travels in the logon reply and, when 0, makes the thread register and announce all
  // its folders again. It must be set before the notice goes out, because the notice triggers the
  // logon that reads it.
  script.stateFlag = 0;
  fake_.setScript(script);
  const size_t before = events().size();
  // Two body bytes announced and two sent, so the length check passes and this notice is acted on.
  ASSERT_TRUE(fake_.sendRestartNotice(kNode, 2, 2, port));
  ASSERT_TRUE(waitLog("err(127): tracker(" + addr() + ") may have been restarted."));
  ASSERT_TRUE(waitEvents(before + 3));
  auto ev = events();
  EXPECT_EQ(ev[before].type, 0);
  EXPECT_EQ(ev[before + 1].type, 1);  // registered anew, as the first time
  EXPECT_EQ(ev[before + 2].type, 3);
  EXPECT_EQ(ev[before + 2].ids.size(), 3u);
}

// The folder is queued only once. That it is announced after the refusal ends shows that a failed
// logon leaves the queue intact and that a later pass tries again by itself.
TEST_F(TrackerThreadTest, RefusalIsLoggedAndTheNextPassLogsOn) {
  auto script = fake_.script();
  script.refuse = true;
  fake_.setScript(script);
  threads_.queueFolder(&entry_, kNotifyComplete, id(1));
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitLog("0 err(127): cannot logon tracker(" + addr() + ")."));
  script.refuse = false;
  fake_.setScript(script);
  ASSERT_TRUE(waitLog("successfully sent complete folders(1)"));
  EXPECT_GE(logCount("successfully connected to tracker(" + addr() + ")."), 1u);
}

TEST_F(TrackerThreadTest, ReplyBodyAboveTheLimitKeepsTheNotificationQueued) {
  auto script = fake_.script();
  // The largest body length that is still accepted. Logon, registration and announcement all have
  // to succeed with it before the test goes one byte higher.
  script.bodyLength = 65157;
  fake_.setScript(script);
  threads_.queueFolder(&entry_, kNotifyComplete, id(1));
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitLog("successfully sent complete folders(1)"));

  script.bodyLength = 65158;
  fake_.setScript(script);
  threads_.removeFolder(id(1));
  ASSERT_TRUE(waitLog("0 err(12): tracker(" + addr() + ") disconnected."));
  // The removal has reached the tracker, but its reply was rejected. It must not count as
  // delivered, or the retry checked below would not happen.
  EXPECT_EQ(logCount("successfully removed folder"), 0u);
  script.bodyLength.reset();
  fake_.setScript(script);
  ASSERT_TRUE(waitLog("successfully removed folder(" + hexOf(id(1)) + ")"));
  size_t removals = 0;
  for (const auto& e : events()) removals += e.type == 5;
  EXPECT_EQ(removals, 2u);  // refused by size, then answered
}

// A tracker that hangs up instead of replying has given an empty reply: a logon so answered is
// accepted with state flag 0 (registration and the full announcement follow), a fetch so
// answered brings an empty peer list. Neither is an error, and the next message goes out after
// a new logon rather than into the closed connection.
TEST_F(TrackerThreadTest, AConnectionClosedInsteadOfAReplyIsAnEmptyReply) {
  struct Case {
    const char* name;
    int closeAfter;       // answers on each connection before the close
    // Sets both peer_list and seed on the entry. With the send limit from SetUp this selects type
    // 4 rather than type 8.
    bool peerList;        // fetching folders are announced one per type 4
    uint32_t notify;      // the folder known at start
    uint16_t closedType;  // the request that meets the close
    // With closeAfter 0 the tracker hangs up on the first request of every connection, so a
    // registration would meet the close as well. Withholding the address keeps it back until the
    // script has changed.
    bool holdAddress;     // the own address is reported only once the tracker answers again
    std::vector<std::string> logs;
    std::vector<uint16_t> following;  // requests that follow the close, in this order (a new logon first)
  };
  const ContentId folder = id(9);
  // This folder was never announced. Its removal serves as a marker: once it is logged, the
  // traffic after the close has worked.
  const ContentId removed = id(50);
  // With closeAfter 0 the logon itself meets the close. With 2, logon and registration are
  // answered and the type 4 fetch, as third request, meets it; the removal (type 5) then needs a
  // new logon (type 0).
  const std::vector<Case> cases = {
      {"logon", 0, false, kNotifyComplete, 0, true,
       {"successfully connected to tracker(" + addr() + ").", "successfully sent complete folders(1)"},
       {0, 1}},
      {"fetch with the peer-list flag", 2, true, kNotifyFetching, 4, false,
       {"successfully sent incomplete folders(1)", "recvd 0 peers of torrent(" + hexOf(folder) + ")"},
       {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // waitLog searches the whole log, so lines left by the previous case would satisfy this one
      // at once.
      std::lock_guard g(logMutex_);
      log_.clear();
    }
    // The fake keeps its events across the cases, so the search below starts from this mark.
    const size_t before = events().size();
    entry_.peer_list = c.peerList;
    entry_.seed = c.peerList;
    auto script = fake_.script();
    script.closeAfter = c.closeAfter;
    fake_.setScript(script);
    {
      std::lock_guard g(host_.m);
      host_.filled = !c.holdAddress;
    }
    TrackerThreadSet set;
    TrackerThreads threads(set, ctx_);
    threads.queueFolder(&entry_, c.notify, folder);
    ASSERT_EQ(threads.start(), 0u);
    const std::string note = "closed the connection instead of answering type " + std::to_string(c.closedType);
    ASSERT_TRUE(waitLog(note)) << logText();
    // The tracker answers again before the address is released. In the other order the
    // registration could run into a close as well.
    script.closeAfter = -1;
    fake_.setScript(script);
    {
      std::lock_guard g(host_.m);
      host_.filled = true;
    }
    threads.removeFolder(removed);
    ASSERT_TRUE(waitLog("successfully removed folder(" + hexOf(removed) + ")")) << logText();
    for (const std::string& line : c.logs) EXPECT_GE(logCount(line), 1u) << line << "\n" << logText();
    // A close in place of a reply must leave none of the three error lines behind.
    EXPECT_EQ(logCount("err(13)"), 0u) << logText();
    EXPECT_EQ(logCount("failed to connect"), 0u) << logText();
    EXPECT_EQ(logCount("disconnected"), 0u) << logText();
    threads.stop();

    // The first request of the closed type met the close; the requests after it follow in order.
    const auto ev = events();
    size_t at = before;
    while (at < ev.size() && !(ev[at].channel == "tcp" && ev[at].type == c.closedType)) ++at;
    ASSERT_LT(at, ev.size());
    size_t next = 0;
    // Looks for the expected types as a subsequence: other requests may come between them, only
    // the order counts. The start is the event after the one that met the close.
    for (size_t k = at + 1; k < ev.size() && next < c.following.size(); ++k)
      if (ev[k].channel == "tcp" && ev[k].type == c.following[next]) ++next;
    std::string seen;
    for (size_t k = at; k < ev.size(); ++k) seen += ev[k].channel + "/" + std::to_string(ev[k].type) + " ";
    EXPECT_EQ(next, c.following.size()) << seen;
  }
  std::lock_guard g(host_.m);
  EXPECT_TRUE(host_.posted.empty());  // the empty list named no peer
}

TEST_F(TrackerThreadTest, RegistrationParametersByNodeAndInterval) {
  struct Case {
    uint64_t node;
    uint32_t interval;
    uint32_t connecting;
    const char* intervalLog;
    uint32_t sendLimit, receiveLimit, mode, sendRate;
  };
  // Worked values: 330 x 512 = 168,960 ms, while 30 is not used as it stands and gives the same
  // 153,600 ms as 300. The limits in the reply are kept within 64 to 256, so 10 becomes 64 and 300
  // becomes 256. Mode 5 yields a send rate limit of 5 << 20.
  const Case cases[] = {
      {kNode, 330, 15, "announce interval(168960 ms)", 64, 256, 5, 5u << 20},
      {kNode, 300, 8, "announce interval(153600 ms)", 64, 256, 5, 5u << 20},
      {kNode, 30, 15, "announce interval(153600 ms)", 64, 256, 5, 5u << 20},
      {77, 330, 15, "announce interval(168960 ms)", 100, 100, 0, 0},  // below 2^32: limits ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    // Fresh values for each case, so the row for node 77 starts from 100 and shows that nothing
    // was written. The threads hold pointers into this local object, which is why they are stopped
    // before the loop body ends.
    TestValues values;
    values.maxSendConnectionLimit = 100;
    values.maxReceiveConnectionLimit = 100;
    ctx_.values = values.view();
    ctx_.settings.nodeId = c.node;
    auto script = fake_.script();
    script.interval = c.interval;
    script.sendLimit = 10;
    script.receiveLimit = 300;
    script.limitMode = 5;
    fake_.setScript(script);
    {
      std::lock_guard g(logMutex_);
      log_.clear();
    }
    TrackerThreadSet set;
    TrackerThreads threads(set, ctx_);
    threads.queueFolder(&entry_, kNotifyComplete, id(1));
    ASSERT_EQ(threads.start(), 0u);
    ASSERT_TRUE(waitLog("successfully sent complete folders(1)")) << logText();
    EXPECT_EQ(logCount("tracker(" + addr() + ") interval(" + std::to_string(c.interval) + ")."), 1u);
    EXPECT_EQ(logCount(c.intervalLog), 1u);
    EXPECT_EQ(values.maxConnecting.load(), c.connecting);
    EXPECT_EQ(values.maxSendConnectionLimit.load(), c.sendLimit);
    EXPECT_EQ(values.maxReceiveConnectionLimit.load(), c.receiveLimit);
    EXPECT_EQ(values.limitMode.load(), c.mode);
    EXPECT_EQ(values.maxSendRateLimit.load(), c.sendRate);
    threads.stop();
  }
  // The view taken in the loop points at values that no longer exist, so the context goes back to
  // the fixture's own.
  ctx_.values = values_.view();
}

TEST_F(TrackerThreadTest, AnnounceDelayForInterval30IsOneToTwoIntervals) {
  auto script = fake_.script();
  script.interval = 30;
  fake_.setScript(script);
  // peer_list is set without the seed flag, so the fetch goes out as type 8, the type counted
  // below.
  entry_.peer_list = 1;
  threads_.queueFolder(&entry_, kNotifyFetching, id(1));
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitLog("successfully sent incomplete folders(1)"));
  auto fetches = [&] {
    size_t n = 0;
    for (const auto& e : events()) n += e.type == 8;
    return n;
  };
  EXPECT_EQ(fetches(), 1u);
  clock_.advance(153'600);
  EXPECT_TRUE(quietFor(200ms));
  // Together the two steps make 307,200 ms. The longest possible delay is 307,195 ms, so the
  // second fetch is due whatever the random draw was.
  clock_.advance(153'600);
  for (int i = 0; i < 200 && fetches() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(fetches(), 2u);
  EXPECT_EQ(events().back().argument, 1u);  // the announce count before this message
}

TEST_F(TrackerThreadTest, PeerListHandsEachPeerOverOncePerConnectionIndex) {
  ctx_.settings.connectionsPerNode = 3;
  entry_.peer_list = 1;
  entry_.seed = 1;
  const uint64_t other = 0x0000123456789ABCull;
  const std::vector<uint8_t> block = {10, 0, 0, 5, 10, 0, 0, 5, 0, 0, 0, 0, 12, 0, 0xC7, 0x26, 0, 0, 0, 0, 0, 7, 0, 0};
  const ContentId folder = id(9);
  fake_.addHolder(other, {folder.begin(), folder.end()}, true, block);
  auto script = fake_.script();
  script.includeSelf = true;  // the node's own entry must be skipped
  script.peerListTail = 5;    // bytes short of an entry are ignored
  fake_.setScript(script);
  threads_.queueFolder(&entry_, kNotifyFetching, folder);
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitLog("recvd 3 peers of torrent(" + hexOf(folder) + ") from tracker(127.0.0.1)."));
  bool seedType = false;
  for (const auto& e : events()) seedType |= e.type == 4;
  EXPECT_TRUE(seedType);  // seed flag on and a send limit set: type 4
  std::lock_guard g(host_.m);
  ASSERT_EQ(host_.posted.size(), 3u);
  for (uint16_t i = 0; i < 3; ++i) {
    const auto& m = host_.posted[i];
    EXPECT_EQ(m[0], 's');
    EXPECT_EQ(m[1], 'a');
    EXPECT_EQ(platform::loadU32(m.data() + 4), 0u);
    EXPECT_TRUE(std::equal(folder.begin(), folder.end(), m.begin() + 8));
    // Bits 48 and up carry the connection index: for i = 2 the node reads 0x0002123456789ABC. One
    // holder with three connections per node therefore gives three messages.
    EXPECT_EQ(platform::loadU64(m.data() + 24), other | uint64_t{i} << 48);
    EXPECT_EQ(platform::loadU16(m.data() + 32), 1);       // the fake's peer value
    EXPECT_EQ(platform::loadU16(m.data() + 34), 0x8000);  // complete
    EXPECT_EQ(platform::loadU32(m.data() + 36), 7u);      // account 0x700 >> 8
  }
  // The address block is handed over once per peer, under the node id without an index, however
  // many connections are opened to it.
  ASSERT_EQ(host_.peers.size(), 1u);
  EXPECT_EQ(host_.peers[0].first, other);
  EXPECT_EQ(host_.peers[0].second.word1, 8);  // bit 2 cleared beside bit 3
  EXPECT_EQ(host_.peers[0].second.word2, 9927);
}

TEST_F(TrackerThreadTest, LogonBodyOverSixteenBytesRewritesIpxIni) {
  {
    std::ofstream(ctx_.settings.ipxIniPath) << "[ver]\nver=3\n[other]\nkey=value\n";
  }
  const std::string original = "[ver]\nver=3\n[other]\nkey=value\n";
  auto script = fake_.script();
  // Sixteen bytes is the largest body that does not count as a peer-group list, so the file must
  // stay as it was, byte for byte.
  script.logonBody.assign(16, 0x11);  // 16 bytes: left alone
  fake_.setScript(script);
  threads_.queueFolder(&entry_, kNotifyComplete, id(1));
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitLog("successfully sent complete folders(1)"));
  auto read = [&] {
    std::ifstream in(ctx_.settings.ipxIniPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read(), original);
  EXPECT_EQ(events()[0].argument, 3u);  // the version read at start

  // Little-endian words: version 8, one group, group number 4 and one pair, followed by the two
  // addresses of that pair.
  script.logonBody = {8, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 192, 168, 1, 1, 192, 168, 1, 2};
  fake_.setScript(script);
  threads_.removeFolder(id(1));  // a pass, so a new logon
  ASSERT_TRUE(waitLog("peer groups(1) version(8)"));
  // The file is replaced as a whole, not merged: the [other] section is gone. Reading in binary
  // mode keeps the CRLF line ends visible.
  EXPECT_EQ(read(), "[ver]\r\nver=8\r\n[4]\r\n192.168.1.1=192.168.1.2\r\n");
  // That pass ends first: a removal queued while it runs would go out on its connection, with
  // no new logon to carry the next body.
  ASSERT_TRUE(waitLog("successfully removed folder(" + hexOf(id(1)) + ")"));

  // Counts beyond the body: the file stays, the reason is logged.
  script.logonBody = {9, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 192, 168, 1, 1};
  // The body claims five groups and nine pairs in the first of them, but holds a single address
  // after the heads.
  fake_.setScript(script);
  threads_.removeFolder(id(2));
  ASSERT_TRUE(waitLog("do not fit their 20 bytes"));
  EXPECT_EQ(read(), "[ver]\r\nver=8\r\n[4]\r\n192.168.1.1=192.168.1.2\r\n");
  // The next logon carries the new version.
  threads_.removeFolder(id(3));
  ASSERT_TRUE(waitLog("successfully removed folder(" + hexOf(id(3)) + ")"));
  bool sawVersion8 = false;
  for (const auto& e : events()) sawVersion8 |= e.type == 0 && e.argument == 8;
  EXPECT_TRUE(sawVersion8);
}

// The body carries the transfer threads' counts and rates (>> 15) and the peaks of the window,
// which stay once the transfer is over.
TEST_F(TrackerThreadTest, StatisticsGoOutWhenDueWithTheCountsAndPeaksAndTheGoodbyeAtStop) {
  // The total is sent shifted right by 34 bits, so this value arrives as 5.
  values_.totalBytesSent = uint64_t{5} << 34;
  values_.currentReceivingConnections = 1;
  values_.currentSendingConnections = 3;
  // Rates are cut by >> 15: 1,073,741 gives 32 and 40,000 gives 1, the peaks expected below.
  host_.receiving = 1'073'741;  // 1 MiB/s as the rate windows give it (x 1.024)
  host_.sending = 40'000;
  threads_.queueFolder(&entry_, kNotifyComplete, id(1));
  ASSERT_EQ(threads_.start(), 0u);
  ASSERT_TRUE(waitLog("successfully sent complete folders(1)"));
  EXPECT_TRUE(quietFor(100ms));  // statistics not due yet; the peaks are taken meanwhile
  // Everything drops to zero before the statistics fall due, so the body must show current values
  // of 0 beside the peaks of 1 and 3 connections.
  values_.currentReceivingConnections = 0;
  values_.currentSendingConnections = 0;
  host_.receiving = 0;
  host_.sending = 0;
  clock_.advance(196'609);
  const std::string sent = "udp send 40 bytes to tracker(127.0.0.1:" + std::to_string(fake_.udpPort()) + ").";
  ASSERT_TRUE(waitLog(sent));
  threads_.stop();
  ASSERT_TRUE(fake_.waitForEvents(1, 2000));
  std::vector<uint32_t> udp;
  std::vector<fakes::TrackerStatistics> bodies;
  for (const auto& e : events())
    if (e.channel == "udp") {
      // Packs type and datagram size into one number: 7040 is type 7 with a 16-byte head and a
      // 24-byte body, 6016 is the goodbye, a head alone.
      udp.push_back(e.type * 1000 + e.received);
      if (e.statistics) bodies.push_back(*e.statistics);
    }
  EXPECT_EQ(udp, (std::vector<uint32_t>{7040, 6016}));
  ASSERT_EQ(bodies.size(), 1u);
  const fakes::TrackerStatistics& b = bodies[0];
  EXPECT_EQ(b.receivingConnections, 0);
  EXPECT_EQ(b.receivingRate, 0);
  EXPECT_EQ(b.peakReceivingConnections, 1);
  EXPECT_EQ(b.peakReceivingRate, 32);
  EXPECT_EQ(b.sendingConnections, 0);
  EXPECT_EQ(b.peakSendingConnections, 3);
  EXPECT_EQ(b.peakSendingRate, 1);
  EXPECT_EQ(b.bytesSentHigh, 5);
}

// Fetched folders are announced only while fill x known peers stays below the receive
// connection limit x 256: fill 32 (the share, out of its range), 16 while more peers are wanted.
TEST_F(TrackerThreadTest, AnnounceBudgetOfFetchedFoldersFollowsTheKnownPeers) {
  // The rows sit on both sides of the budget: 32 x 799 = 25,568 is below 25,600 and 32 x 800 =
  // 25,600 is not; with 16, 1,599 peers give 25,584 and 1,600 reach the limit.
  const struct {
    uint32_t known, morePeers;
    bool announced;
  } cases[] = {
      {0, 0, true}, {799, 0, true}, {800, 0, false}, {1599, 1, true}, {1600, 1, false},
  };
  fakes::TrackerScript script;
  script.receiveLimit = 100;  // the registration reply sets the limit: budget 25,600
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.known) + " known, more peers " + std::to_string(c.morePeers));
    TrackerThreadSet set;
    TrackerThreads threads{set, ctx_};
    // Each case has its own fake, so the events read at the end belong to this case alone.
    fakes::FakeTracker fake("127.0.0.1", 0, script);
    TrackerEntry entry = entry_;
    entry.tcp_port = fake.port();
    entry.udp_port = fake.udpPort();
    host_.known = c.known;
    values_.morePeers = c.morePeers;
    threads.queueFolder(&entry, kNotifyComplete, id(1));
    threads.queueFolder(&entry, kNotifyFetching, id(2));
    ASSERT_EQ(threads.start(), 0u);
    // These three events come in every case, because the budget does not hold back complete
    // folders. Only after them does the absence of the fetched folder mean something.
    ASSERT_TRUE(fake.waitForEvents(3, 5000));  // logon, registration, the complete folder
    std::this_thread::sleep_for(150ms);        // several passes
    threads.stop();
    EXPECT_EQ(values_.maxReceiveConnectionLimit.load(), 100u);
    bool fetched = false;
    for (const auto& e : fake.events())
      fetched |= e.type == 3 && e.argument == 0 && e.ids == std::vector<std::string>{hexOf(id(2))};
    EXPECT_EQ(fetched, c.announced);
  }
}

TEST_F(TrackerThreadTest, StopWhileTheTrackerNeverAcceptsEndsWithinTwoSeconds) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The kernel completes connections to a listening socket without an accept call, so the thread
  // connects, sends its logon and then waits for a reply that does not come.
  ASSERT_EQ(::listen(listener, 1), 0);
  // The socket was bound to port 0, which lets the system choose a free port; getsockname reads
  // back which one it was.
  socklen_t len = sizeof sa;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  entry_.tcp_port = ntohs(sa.sin_port);
  ctx_.timing = SrvTiming{};  // the real reply waits (30 x 1,000 ms) and goodbye wait
  ctx_.timing.trackerWakeMs = 20;
  threads_.queueFolder(&entry_, kNotifyComplete, id(1));
  ASSERT_EQ(threads_.start(), 0u);
  // Gives the thread time to wake and get into the reply wait, so that stop has to break off a
  // wait that could last 30 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(ctx_.timing.trackerWakeMs + 300));
  const auto started = std::chrono::steady_clock::now();
  threads_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ::close(listener);
}

}  // namespace
}  // namespace swarmelsrv
