// The server thread over real connections of the connection library on loopback, a folder made by
// fstool create, and a driven clock: the scripted peer's transport and codec (testing/fake-peer)
// play the downloaders.
#include "swarmelsrv/threads/server_thread.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/peak_memory.h"
#include "platform/unique_fd.h"
#include "platform/tests/test_dir.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "testing/fake-peer/hello_only.h"
#include "testing/fake-peer/peer_link.h"
#include "testing/fake-peer/peer_wire.h"
#include "testing/filestore/fstool_run.h"
#include "testing/netns/private_network.h"

namespace swarmelsrv {
namespace {

using fakepeer::Conn;
using fakepeer::Header;
using fakepeer::Link;

constexpr uint64_t kPeerNode = 0x0000123456789ABCull;
constexpr uint32_t kFileBytes = 300000;  // ten sectors of 32 KiB, the last one short
const char* const kTag = "a17e3c95d20b4f68e91c7d04b6a25f3e";

uint32_t address(const char* text) { return inet_addr(text); }


template <class F>
bool eventually(F condition, int ms = 5000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// One folder made by fstool create, shared by every test of the program.
struct Folder {
  std::string root;
  fakepeer::Id id{};
  std::vector<uint8_t> file;
  std::vector<uint8_t> container;
};

const Folder& folder() {
  static Folder f = [] {
    Folder f;
    static platform_test::TestDir dir;
    f.root = dir.path() + "/game";
    mkdir(f.root.c_str(), 0755);
    std::mt19937 random(7);
    f.file.resize(kFileBytes);
    for (auto& b : f.file) b = static_cast<uint8_t>(random());
    std::ofstream(f.root + "/a.bin", std::ios::binary).write(reinterpret_cast<const char*>(f.file.data()), kFileBytes);
    const testimg::ToolRun run = testimg::run_fstool({"create", f.root}, dir.path());
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(fakepeer::parseId(run.out.substr(0, 32), f.id)) << run.out;
    std::ifstream in(f.root + "/" + kTag + "/" + kTag + ".tor", std::ios::binary);
    f.container.assign(std::istreambuf_iterator<char>(in), {});
    return f;
  }();
  return f;
}

class ServerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    store_.prepare({}, {});
    ASSERT_EQ(store_.open(dir_.path() + "/swarmelsrv.fdb"), 0u);
    const Folder& f = folder();
    const std::u16string root(f.root.begin(), f.root.end());
    FolderStore::NewFolder add;
    add.owner_id = FolderRecord::kMinOwner;
    add.folder_id = f.id.data();
    add.content_id = f.id.data();
    add.total_bytes = kFileBytes;
    add.root = root;
    ASSERT_EQ(store_.add_folder(add), 0u);

    swarmelconn::Config config;
    config.localPort = testing::testPort(19951);
    config.bindAddress = address("127.0.0.1");
    net_ = std::make_unique<swarmelconn::Instance>(config);
    ASSERT_EQ(net_->start(), 0u);
  }

  void TearDown() override {
    stopThread();
    net_->shutdown();
    net_->cleanup();
  }

  void startThread() {
    ServerContext context;
    context.net = net_.get();
    context.store = &store_;
    context.settings = ServerSettings{&node_, &max_send_, &rate_limit_, &mode_, &lan_free_, &gateways_};
    context.cipher = &cipher_;
    context.clock = &clock_;
    context.timing = timing_;
    context.timing.portDrainWaitMs = 20;
    thread_.attach(context);
    thread_.set_log_hook([this](int, const std::string& text) {
      std::lock_guard g(mutex_);
      lines_.push_back(text);
    });
    thread_.set_accept_hook([this](uint64_t key) {
      std::lock_guard g(mutex_);
      keys_.push_back(key);
    });
    ASSERT_EQ(thread_.startAlone("test-srv"), 0u);
    ASSERT_TRUE(eventually([&] { return net_->boundPort() != 0; }));
  }

  void stopThread() {
    if (!thread_.hasHandle()) return;
    thread_.requestStop();
    thread_.joinAlone();
  }

  std::unique_ptr<Link> link(const char* bind = "127.0.0.1") {
    auto l = std::make_unique<Link>(kPeerNode, address(bind), 0);
    EXPECT_EQ(l->start(), 0u);
    return l;
  }

  std::unique_ptr<Conn> connect(Link& l, uint32_t* error = nullptr) {
    uint32_t e = 0;
    auto c = l.connect(address("127.0.0.1"), net_->boundPort(), &e);
    if (error) *error = e;
    return c;
  }

  size_t accepted() {
    std::lock_guard g(mutex_);
    return keys_.size();
  }

  bool logged(const std::string& part) {
    std::lock_guard g(mutex_);
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // Sends one request; the reply header and payload, or false when the server closed.
  bool ask(Conn& c, Header request, Header& reply, std::vector<uint8_t>& payload) {
    uint8_t bytes[32];
    fakepeer::encodeHeader(request, bytes);
    if (!c.sendAll(bytes, 32)) return false;
    return receiveReply(c, reply, payload);
  }

  bool receiveReply(Conn& c, Header& reply, std::vector<uint8_t>& payload) {
    uint8_t bytes[32];
    if (c.receive(bytes, 32, 10000) != 32) return false;
    reply = fakepeer::decodeHeader(bytes);
    payload.resize(reply.length);
    return reply.length == 0 || c.receive(payload.data(), payload.size(), 10000) == int64_t(payload.size());
  }

  Header request(uint8_t type, uint64_t argument = 0, uint16_t flags = 0) {
    Header h;
    h.type = type;
    h.flags = flags;
    h.id = folder().id;
    h.argument = argument;
    return h;
  }

  // Advances the clock and gives the loop (it wakes every 20 ms) time to run its pass.
  void runPass(uint64_t ms = 1000) {
    clock_.advance(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // Under a tight upload limit both replies wait in the queue; the pass sends the first (its
  // 96 KiB exceed the budget) and deletes the client still waiting.
  void tightLimit(const char* bind, uint32_t lanFree) {
    rate_limit_ = 4097;
    lan_free_ = lanFree;
    startThread();
    auto l = link(bind);
    auto a = connect(*l), b = connect(*l);
    ASSERT_TRUE(a && b);
    uint8_t bytes[32];
    fakepeer::encodeHeader(request(3, fakepeer::halves(0, 2)), bytes);
    ASSERT_TRUE(a->sendAll(bytes, 32));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(b->sendAll(bytes, 32));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both handled, both held back
    EXPECT_EQ(thread_.counters().bytes_sent.load(), 0u);
    runPass();
    Header reply;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(receiveReply(*a, reply, payload));
    EXPECT_EQ(payload.size(), 3u * 32768);
    EXPECT_EQ(b->receive(bytes, 32, 10000), 0) << "the queued client is deleted";
  }

  // A bare connector from `bind` (fake-peer's hello-only host): the handshake's answer status;
  // an accepted socket stays open in `held`.
  int helloOnly(const char* bind, std::vector<platform::UniqueFd>& held) {
    int fd = -1;
    const int status = fakepeer::helloOnly(address(bind), address("127.0.0.1"), net_->boundPort(), kPeerNode, fd);
    if (fd >= 0) held.emplace_back(fd);
    return status;
  }

  size_t loggedCount(const std::string& part) {
    std::lock_guard g(mutex_);
    return static_cast<size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }

  SrvTiming timing_;
  platform_test::TestDir dir_;
  FolderStore store_;
  std::unique_ptr<swarmelconn::Instance> net_;
  ManualMsClock clock_{0xFFFFFFFFull - 5000};  // the 32-bit tick wraps during the tests
  std::atomic<uint64_t> node_{0x0000A1B2C3D4E5F6ull};
  std::atomic<uint32_t> max_send_{200}, rate_limit_{0}, mode_{3}, lan_free_{1};
  std::vector<uint32_t> gateways_;
  Rc4Key cipher_{reinterpret_cast<const uint8_t*>("SwarmelTestRc4Key0123456789ABCDE"), 32};
  ServerThread thread_{LiveLogTarget{0x7F000001, 9, "kx-server-thread-test-no-viewer"}, 20, 10};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<uint64_t> keys_;
};

// A request that is not 32 bytes with length 0 and a known type ends the connection.
TEST_F(ServerThreadTest, MalformedRequestsAreBadRequestsAndClosed) {
  startThread();
  auto l = link();
  struct Case {
    const char* what;
    size_t bytes;
    uint32_t length;
    uint8_t type;
  } cases[] = {{"20 bytes", 20, 0, 0}, {"non-zero length", 32, 5, 0}, {"unknown type", 32, 0, 7}};
  for (const auto& c : cases) {
    {
      std::lock_guard g(mutex_);
      lines_.clear();
    }
    auto conn = connect(*l);
    ASSERT_TRUE(conn) << c.what;
    Header h = request(c.type);
    h.length = c.length;
    uint8_t bytes[32];
    fakepeer::encodeHeader(h, bytes);
    ASSERT_TRUE(conn->sendAll(bytes, c.bytes)) << c.what;
    if (c.bytes < 32) conn->halfClose();
    EXPECT_EQ(conn->receive(bytes, 32, 10000), 0) << c.what << ": the server must close";
    EXPECT_TRUE(eventually([&] { return logged("err: bad request from c("); })) << c.what;
    EXPECT_TRUE(eventually([&] { return thread_.counters().records.load() == 0; })) << c.what;
  }
}

// 201 connections with 200 allowed: the next one is refused by the accept callback. Every
// connection of one node gets the node id with 1 more in its high 16 bits.
TEST_F(ServerThreadTest, ConnectionLimitAndKeysOfOneNode) {
  timing_.connectionsPerAddress = 1000;
  startThread();
  auto l = link();
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < 201; ++i) {
    conns.push_back(connect(*l));
    ASSERT_TRUE(conns.back()) << i;
    ASSERT_TRUE(eventually([&] { return accepted() == size_t(i) + 1; })) << i;
  }
  uint32_t error = 0;
  EXPECT_FALSE(connect(*l, &error));
  EXPECT_EQ(error, 10061u);
  EXPECT_EQ(thread_.counters().sending.load(), 201u);
  std::lock_guard g(mutex_);
  EXPECT_EQ(keys_[0], kPeerNode);
  EXPECT_EQ(keys_[1], kPeerNode + (uint64_t{1} << 48));
  EXPECT_EQ(keys_[200], kPeerNode + (uint64_t{200} << 48));
}

// A client waiting idle past 196,608 ms is closed at the pass; its record goes when the closed
// receive completes.
TEST_F(ServerThreadTest, IdleClientIsClosedAtThePass) {
  startThread();
  auto l = link();
  auto conn = connect(*l);
  ASSERT_TRUE(conn);
  Header reply;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ask(*conn, request(0), reply, payload));  // it asked once, so only the idle rule applies
  ASSERT_TRUE(eventually([&] { return accepted() == 1; }));
  runPass(196608 - 1000);  // a pass within the idle time: still there
  EXPECT_EQ(thread_.counters().records.load(), 1u);
  runPass(1001);  // the next pass, 196,609 ms after the last activity
  uint8_t bytes[32];
  EXPECT_EQ(conn->receive(bytes, 32, 10000), 0);
  EXPECT_TRUE(eventually([&] { return thread_.counters().records.load() == 0; }));
  EXPECT_TRUE(logged("disconnected"));
}

// One address holds at most 16 connections: the 17th hello and every later one get the
// handshake's status 1, with one log line for the lot; another address still gets in, and a
// slot freed by the address is its again.
TEST_F(ServerThreadTest, OneAddressHoldsSixteenConnectionsAndTheRestAreRefusedWithOneLine) {
  startThread();
  std::vector<platform::UniqueFd> held;
  for (int i = 0; i < 16; ++i) ASSERT_EQ(helloOnly("127.0.0.1", held), 0) << i;
  ASSERT_TRUE(eventually([&] { return accepted() == 16; }));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(helloOnly("127.0.0.1", held), 1) << i;
  EXPECT_EQ(loggedCount("16 connections from 127.0.0.1, refused"), 1u);
  EXPECT_EQ(helloOnly("127.0.0.2", held), 0) << "another address keeps its room";
  auto l = link("127.0.0.3");
  auto conn = connect(*l);
  ASSERT_TRUE(conn) << "the peer protocol's own connector";
  Header reply;
  std::vector<uint8_t> payload;
  EXPECT_TRUE(ask(*conn, request(2), reply, payload));
  EXPECT_EQ(payload.size(), 8u);

  held.erase(held.begin());  // one of the sixteen goes
  EXPECT_TRUE(eventually([&] { return helloOnly("127.0.0.1", held) == 0; }));
  EXPECT_TRUE(eventually([&] { return thread_.counters().sending.load() == 18u; }));
}

// With the default times: a connection that asks nothing is closed at the first pass 30 s after
// its hello; one that asked once stays (the idle rule is 196,608 ms).
TEST_F(ServerThreadTest, ConnectionThatAsksNothingIsClosedThirtySecondsAfterItsHello) {
  ASSERT_EQ(SrvTiming{}.firstRequestMs, 30000u);
  ASSERT_EQ(SrvTiming{}.connectionsPerAddress, 16u);
  startThread();
  auto l = link();
  auto silent = connect(*l), asking = connect(*l);
  ASSERT_TRUE(silent && asking);
  Header reply;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(ask(*asking, request(0), reply, payload));
  ASSERT_TRUE(eventually([&] { return accepted() == 2; }));
  runPass(29000);
  EXPECT_EQ(thread_.counters().records.load(), 2u);
  runPass(1000);
  uint8_t bytes[32];
  EXPECT_EQ(silent->receive(bytes, 32, 10000), 0) << "the silent connection is closed";
  EXPECT_TRUE(eventually([&] { return thread_.counters().records.load() == 1; }));
  EXPECT_TRUE(logged("asked nothing, closed"));
  EXPECT_TRUE(ask(*asking, request(0), reply, payload)) << "the asking one is served on";
}

// Type 1 against the container: the 64-bit form of the bound, and a length that would wrap
// the 32-bit sum allocates nothing.
TEST_F(ServerThreadTest, TorrentChunksWithinTheBoundAndNoLargeBuffer) {
  startThread();
  auto l = link();
  auto conn = connect(*l);
  ASSERT_TRUE(conn);
  const auto& tor = folder().container;
  const uint32_t size = static_cast<uint32_t>(tor.size());
  struct Case {
    uint32_t offset, length;
    size_t bytes;
  } cases[] = {
      {0, size, size},                    // whole
      {10, size + 4660 - 11, size - 10},  // offset + length = size + 4659: still below
      {10, size + 4660 - 10, 0},          // size + 4660: refused
      {size, 1, 0},                       // at the end
      {0x1000, 0xFFFFF000u, 0},           // wraps to 0 in 32 bits
  };
  const uint64_t before = platform_test::peakResidentBytes();
  for (const auto& c : cases) {
    Header reply;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(ask(*conn, request(1, fakepeer::halves(c.offset, c.length)), reply, payload)) << c.offset;
    EXPECT_EQ(payload.size(), c.bytes) << c.offset << "+" << c.length;
    if (c.bytes) {
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), tor.begin() + c.offset));
    }
    EXPECT_EQ(reply.argument, fakepeer::halves(c.offset, c.length));
  }
  EXPECT_LT(platform_test::peakResidentBytes() - before, platform_test::kPeakGrowthBound);
}

// A release request closes a folder that two clients list; the next request opens it again.
TEST_F(ServerThreadTest, ReleaseRequestClosesAListedFolderAndTheNextRequestReopensIt) {
  startThread();
  auto l = link();
  auto a = connect(*l), b = connect(*l);
  ASSERT_TRUE(a && b);
  Header reply;
  std::vector<uint8_t> bitmap, again;
  ASSERT_TRUE(ask(*a, request(2), reply, bitmap));
  ASSERT_TRUE(ask(*b, request(2), reply, again));
  EXPECT_EQ(bitmap, again);
  ASSERT_EQ(bitmap.size(), 8u);
  EXPECT_EQ(bitmap[0], 0xFF);
  EXPECT_EQ(bitmap[1], 0x03);  // ten sectors
  EXPECT_EQ(fs_folder_in_use(folder().id.data()), 1u);

  QueueMessage release = QueueMessage::make(kTagFolderRemoved, true, folder().id.data());
  EXPECT_EQ(thread_.post_sync(release), 0u);
  EXPECT_EQ(release.word(), 0u);  // fs_close_folder: nothing left open
  EXPECT_EQ(fs_folder_in_use(folder().id.data()), 0u);
  QueueMessage unknown = QueueMessage::make(kTagFolderRemoved, true, nullptr);
  EXPECT_EQ(thread_.post_sync(unknown), 0u);
  EXPECT_EQ(unknown.word(), QueueThread::kNotInTable);

  ASSERT_TRUE(ask(*a, request(2), reply, again));
  EXPECT_EQ(again, bitmap);
  EXPECT_EQ(fs_folder_in_use(folder().id.data()), 1u);
}

// Sector runs: the bytes of the file, packed and enciphered on request (flag 0x0101); a run
// above 512 KiB is refused by the folder (empty reply).
TEST_F(ServerThreadTest, SectorRunsPlainPackedAndEnciphered) {
  startThread();
  auto l = link();
  auto conn = connect(*l);
  ASSERT_TRUE(conn);
  const auto& file = folder().file;
  Header reply;
  std::vector<uint8_t> payload, raw;
  ASSERT_TRUE(ask(*conn, request(3, fakepeer::halves(1, 3)), reply, payload));
  ASSERT_EQ(payload.size(), 3u * 32768);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), file.begin() + 32768));

  ASSERT_TRUE(ask(*conn, request(3, fakepeer::halves(0, 9), 0x0101), reply, payload));
  EXPECT_EQ(reply.flags, 0x0101);
  fakepeer::rc4("SwarmelTestRc4Key0123456789ABCDE", payload.data(), payload.size());
  ASSERT_TRUE(fakepeer::unpackRange(payload, raw));
  EXPECT_EQ(raw, file);

  ASSERT_TRUE(ask(*conn, request(3, fakepeer::halves(0, 99)), reply, payload));
  EXPECT_TRUE(payload.empty());
  EXPECT_TRUE(logged("cannot read f("));
}

// The limit applies to a peer off the local network (127.0.0.2), and to a local one when
// lan_free is off.
TEST_F(ServerThreadTest, TightLimitDeletesTheClientStillQueuedAtThePassOffTheLan) { tightLimit("127.0.0.2", 1); }
TEST_F(ServerThreadTest, TightLimitDeletesTheClientStillQueuedAtThePassWithoutLanFree) { tightLimit("127.0.0.1", 0); }

}  // namespace
}  // namespace swarmelsrv
