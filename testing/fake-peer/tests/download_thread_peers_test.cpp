// The download thread on its own thread over the real connection library, against fake-peer
// serve processes, with a driven clock: what the scripted peer of the core's tests cannot show
// (the library's completions, its refusals and its reported kinds, a peer in another process).
// Each bad peer is met alone first; then an honest peer is added and the folder must finish
// from it.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/little_endian.h"
#include "platform/process.h"
#include "platform/tests/peak_memory.h"
#include "platform/tests/test_dir.h"
#include "platform/text.h"
#include "swarmelconn/vnet.h"
#include "swarmelsrv/threads/download_thread.h"
#include "testing/filestore/fstool_run.h"
#include "testing/netns/private_network.h"

namespace {

using namespace swarmelsrv;
using platform_test::readFile;

const std::string kTag = "a17e3c95d20b4f68e91c7d04b6a25f3e";
const std::string kBin = KX_BIN_DIR;
const char kKey[] = "0123456789abcdef0123456789ABCDEF";
constexpr uint64_t kHonest = 0x123400000001ull, kBad = 0x123400000002ull, kNobody = 0x123400000003ull;
constexpr uint16_t kHonestPort = 19990, kNobodyPort = 19999;

// The folder store as the thread sees it: one folder, its status set by the thread.
class OneFolder final : public DownloadFolders {
 public:
  std::atomic<uint32_t> status{0};
  std::u16string root;
  bool lookup(const uint8_t*, FolderFacts& out) override {
    out.status = static_cast<uint8_t>(status.load());
    out.root = root;
    return true;
  }
  uint32_t set_status(const uint8_t*, uint32_t value) override {
    status.store(value);
    return 0;
  }
};

// The driven clock, which remembers on each thread the time that thread read last: the time a
// thread acted on, which the clock may have passed by the time the thread logs what it did.
class DrivenClock final : public MsClock {
 public:
  explicit DrivenClock(uint64_t startMs) : clock_(startMs) {}
  uint64_t nowMs() const override {
    const uint64_t t = clock_.nowMs();
    last() = {this, t};
    return t;
  }
  void advance(uint64_t ms) { clock_.advance(ms); }
  // The time this thread read last from this clock, else the current time.
  uint64_t readByThisThread() const { return last().first == this ? last().second : clock_.nowMs(); }

 private:
  static std::pair<const DrivenClock*, uint64_t>& last() {
    thread_local std::pair<const DrivenClock*, uint64_t> read{nullptr, 0};
    return read;
  }
  ManualMsClock clock_;
};

// Lines of the thread's live log, each with the driven time its thread read last before logging
// it (the time of the decision the line reports, not the later one of the logging).
class Lines {
 public:
  explicit Lines(const DrivenClock& clock) : clock_(clock) {}
  void add(const std::string& line) {
    const uint64_t t = clock_.readByThisThread();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({t, line});
  }
  std::vector<uint64_t> times_of(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint64_t> out;
    for (const auto& [t, l] : lines_)
      if (l.find(part) != std::string::npos) out.push_back(t);
    return out;
  }
  bool has(const std::string& part) const { return !times_of(part).empty(); }
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& [t, l] : lines_) out += std::to_string(t) + " " + l + "\n";
    return out;
  }

 private:
  const DrivenClock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, std::string>> lines_;
};

class DownloadThreadOverPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for fixed ports";
    seed_ = dir_.path() + "/seed";
    mkdir(seed_.c_str(), 0755);
    std::mt19937 random(5);
    file_.resize(300000);  // ten sectors, the last one short
    for (auto& b : file_) b = static_cast<char>(random());
    std::ofstream(seed_ + "/a.bin", std::ios::binary) << file_;
    const testimg::ToolRun created = testimg::run_fstool({"create", seed_}, dir_.path());
    ASSERT_EQ(created.code, 0) << created.out;
    hex_ = created.out.substr(0, 32);
    for (int i = 0; i < 16; ++i) id_[i] = static_cast<uint8_t>(std::stoul(hex_.substr(2 * i, 2), nullptr, 16));
    tor_ = readFile(meta(seed_) + ".tor");
    ASSERT_FALSE(tor_.empty());
  }

  void TearDown() override {
    for (pid_t pid : peers_) {
      platform::terminateProcess(pid, SIGTERM);
      platform::ProcessExit exit;
      platform::waitProcess(pid, 10000, exit);
    }
    if (library_) vnet_cleanup();
  }

  static std::string meta(const std::string& root) { return root + "/" + kTag + "/" + kTag; }

  void start_library(const std::string& extra = "") {
    const std::string ini = dir_.path() + "/vnet.ini";
    std::ofstream(ini) << "[NET]\nLOCAL_PORT=19980\nBIND_ADDR=127.0.0.1\n" << extra;
    ASSERT_EQ(vnet_startup(ini.c_str()), 0u);
    library_ = true;
  }

  // Where the library finds a node.
  static void know(uint64_t node, uint16_t port) {
    swarmelconn::BuddyItemEx item;
    item.node = node;
    item.block.address1 = item.block.address2 = htonl(INADDR_LOOPBACK);
    item.block.word2 = port;
    ASSERT_NE(vnet_set_peerinfo(&item), 0);
  }

  void serve(uint64_t node, uint16_t port, const std::vector<std::string>& knobs) {
    const std::string portFile = dir_.path() + "/serve." + std::to_string(port);
    std::vector<std::string> args = {kBin + "/fake-peer", "serve",       seed_,        "--id",   hex_,
                                     "--port",            std::to_string(port), "--port-file", portFile,
                                     "--node",            std::to_string(node), "--bind", "127.0.0.1",
                                     "--key",             kKey,                 "--quiet"};
    args.insert(args.end(), knobs.begin(), knobs.end());
    platform::SpawnOptions options;
    options.outputFile = portFile + ".out";
    pid_t pid = -1;
    ASSERT_EQ(platform::spawnProcess(args, options, pid), 0u);
    peers_.push_back(pid);
    for (int i = 0; i < 1000 && readFile(portFile).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(readFile(portFile), std::to_string(port) + "\n") << readFile(options.outputFile);
    know(node, port);
  }

  // A leech root: an empty metadata folder, or (data) the seed's container planned into a raw
  // image.
  std::string leech(const std::string& name, bool data) {
    const std::string root = dir_.path() + "/" + name;
    mkdir(root.c_str(), 0755);
    mkdir((root + "/" + kTag).c_str(), 0755);
    if (data) {
      std::ofstream(meta(root) + ".tor", std::ios::binary) << tor_;
      const testimg::ToolRun plan = testimg::run_fstool({"plan", root, "--mode", "9"}, dir_.path());
      EXPECT_EQ(plan.code, 0) << plan.out;
    }
    return root;
  }

  struct Run {
    DrivenClock clock{1000000};
    Lines lines{clock};
    VnetPeerNet net;
    OneFolder folders;
    std::atomic<uint32_t> security{1}, limit{8}, zero{0}, lan{1}, maxc{4};
    std::atomic<uint64_t> node{0x777700000001ull};
    std::atomic<uint32_t> more{0};
    std::vector<uint32_t> gateways;
    Rc4Key cipher{reinterpret_cast<const uint8_t*>(kKey), 32};
    DownloadThread thread{LiveLogTarget{0x7F000001, 9, "kx-dl-peers-test-no-viewer"}, 5, 5};

    explicit Run(const std::string& root) {
      folders.root = platform::utf8ToUtf16(root);
      DownloadContext ctx;
      ctx.net = &net;
      ctx.folders = &folders;
      ctx.settings = {&security, &limit, &zero, &lan, &zero, &maxc, &node, &gateways, &more};
      ctx.cipher = &cipher;
      ctx.clock = &clock;
      ctx.timing.passIntervalMs = 10;
      // Driven time runs far ahead of the real transfers: no operation times out here.
      ctx.timing.operationActiveMs = 0x7FFFFFFF;
      ctx.log = [this](int, const std::string& line) { lines.add(line); };
      thread.attach(std::move(ctx));
    }
    ~Run() {
      thread.requestStop();
      thread.joinAlone();
    }
    void start() { ASSERT_EQ(thread.startAlone("test-dl-peers"), 0u); }
    void add_folder(const uint8_t* id, uint8_t status, uint64_t total) {
      folders.status = status;
      QueueMessage fa = QueueMessage::make(kTagFolderAdded, false);
      std::memcpy(fa.bytes + 24, id, 16);
      platform::storeU64(fa.bytes + 40, total);
      platform::storeU64(fa.bytes + 48, total);
      fa.bytes[56] = status;
      ASSERT_EQ(thread.post_async(fa), 0u);
    }
    void add_source(const uint8_t* id, uint64_t node, bool complete) {
      QueueMessage sa = QueueMessage::make(kTagSourceAdded, false, id);
      platform::storeU64(sa.bytes + 24, node);
      platform::storeU16(sa.bytes + 34, complete ? 0x8000 : 0);
      ASSERT_EQ(thread.post_async(sa), 0u);
    }
    // Moves the driven clock `step` ms every real millisecond until done() (at most 60 s real).
    bool drive(const std::function<bool()>& done, uint64_t step = 100) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        clock.advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    }
  };

  platform_test::TestDir dir_;
  std::string seed_, hex_, file_, tor_;
  uint8_t id_[16] = {};
  std::vector<pid_t> peers_;
  bool library_ = false;
};

TEST_F(DownloadThreadOverPeers, BadPeerAloneThenTheFolderFinishesFromAnHonestOne) {
  start_library();
  serve(kHonest, kHonestPort, {});
  struct Case {
    const char* what;
    bool data;  // the data download (status 2), else the container fetch (status 0)
    std::vector<std::string> knobs;
    bool complete;     // the bad source's flag (an incomplete one is asked its bitmap)
    const char* line;  // what the bad peer leads to
    bool bounded;      // the peak memory may not grow by 1 MiB (plain build) while it is met
  };
  const std::vector<Case> cases = {
      {"forged container", false, {"--forge-container"}, true, "is not the folder's", false},
      {"list of 2^31", false, {"--announce-length", "2147483648"}, true, "announced 2147483648 bytes for type 123",
       true},
      {"other id", false, {"--wrong-id"}, true, "ContentId inconsistent", false},
      {"bitmap of 2^31", true, {"--announce-length", "2147483648"}, false, "announced 2147483648 bytes for type 2",
       true},
      {"short run", true, {"--short-payload"}, true, "delete s(", false},
      {"modified sector", true, {"--corrupt-sector", "3"}, true, ") modified(1).", false},
  };
  uint16_t port = 19991;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve(kBad, port++, c.knobs);
    const std::string root = leech(std::string("leech-") + std::to_string(port), c.data);
    Run r(root);
    r.start();
    r.add_folder(id_, c.data ? 2 : 0, c.data ? file_.size() : 0);
    platform_test::resetPeakResident();
    const uint64_t before = platform_test::peakResidentBytes();
    r.add_source(id_, kBad, c.complete);
    ASSERT_TRUE(r.drive([&] { return r.lines.has(c.line); })) << r.lines.all();
    if (c.bounded) {
      EXPECT_LT(platform_test::peakResidentBytes() - before, platform_test::kPeakGrowthBound);
    }
    EXPECT_EQ(r.folders.status.load(), c.data ? 2u : 0u) << r.lines.all();

    r.add_source(id_, kHonest, true);
    const uint32_t done = c.data ? 3 : 1;
    ASSERT_TRUE(r.drive([&] { return r.folders.status.load() == done; })) << r.lines.all();
    if (c.data) {
      EXPECT_EQ(readFile(root + "/a.bin"), file_);
    } else {
      EXPECT_EQ(readFile(meta(root) + ".tor"), tor_);
    }
  }
}

TEST_F(DownloadThreadOverPeers, HonestPeerGivesContainerThenDataThroughTheLibrary) {
  start_library();
  serve(kHonest, kHonestPort, {});
  const std::string root = leech("leech", false);
  Run r(root);
  r.start();
  r.add_folder(id_, 0, 0);
  r.add_source(id_, kHonest, true);
  ASSERT_TRUE(r.drive([&] { return r.folders.status.load() == 1; })) << r.lines.all();
  EXPECT_EQ(readFile(meta(root) + ".tor"), tor_);

  const testimg::ToolRun plan = testimg::run_fstool({"plan", root, "--mode", "9"}, dir_.path());
  ASSERT_EQ(plan.code, 0) << plan.out;
  // The record of a peer with nothing more to give was deleted; the tracker hands it out again.
  r.add_folder(id_, 2, file_.size());
  r.add_source(id_, kHonest, true);
  ASSERT_TRUE(r.drive([&] { return r.folders.status.load() == 3; })) << r.lines.all();
  EXPECT_EQ(readFile(root + "/a.bin"), file_);
  EXPECT_TRUE(r.lines.has("connected(TCP_D)")) << r.lines.all();
}

// What the library reports for a connect: refused three times (nobody listens), or relayed.
TEST_F(DownloadThreadOverPeers, RefusedConnectsAreDeletedAtTheThirdAndRelayedOnesWait327680) {
  struct Case {
    const char* what;
    const char* ini;
    bool listening;
  };
  for (const Case& c : {Case{"refused", "", false}, Case{"relayed", "FORCE_KIND=3\n", true}}) {
    SCOPED_TRACE(c.what);
    start_library(c.ini);
    if (c.listening) serve(kNobody, kNobodyPort, {});
    else know(kNobody, kNobodyPort);
    const std::string root = leech(std::string("leech-") + c.what, false);
    {
      Run r(root);
      r.start();
      r.add_folder(id_, 0, 0);
      r.add_source(id_, kNobody, true);
      if (c.listening) {
        ASSERT_TRUE(r.drive([&] { return r.lines.times_of("connected(TCP_T)").size() >= 2; }, 1000)) << r.lines.all();
        const auto at = r.lines.times_of("connected(TCP_T)");
        EXPECT_GE(at[1] - at[0], 327680u) << r.lines.all();
        EXPECT_EQ(r.folders.status.load(), 0u);
      } else {
        ASSERT_TRUE(r.drive([&] { return r.lines.has("delete s("); }, 1000)) << r.lines.all();
        const auto at = r.lines.times_of("to connect s(");
        ASSERT_EQ(at.size(), 3u) << r.lines.all();
        EXPECT_GE(at[1] - at[0], 131072u);
        EXPECT_GE(at[2] - at[1], 262144u);
        EXPECT_EQ(r.thread.counters()->records.load(), 0u);
      }
    }
    vnet_cleanup();
    library_ = false;
    for (pid_t pid : peers_) {
      platform::terminateProcess(pid, SIGTERM);
      platform::ProcessExit exit;
      platform::waitProcess(pid, 10000, exit);
    }
    peers_.clear();
  }
}

}  // namespace
