#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/tcp_transport.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "platform/event.h"
#include "testing/netns/private_network.h"

using namespace kestrix;
using fakes::GameMenuMode;
using fakes::GameMenuScript;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kGameTablePort = 12200;

long msSince(Clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct ExchangeCase {
  const char* name;
  GameMenuScript script;
  int capacity;
  int expected;          // transport result
  size_t replyLength;    // bytes that must be in the buffer when expected == 0
  long maxMs = 2000;     // the result must come well before the default waits
};

GameMenuScript reply(uint32_t body, std::vector<size_t> pieces = {}, std::optional<uint32_t> declared = {}) {
  GameMenuScript s;
  s.bodyBytes = body;
  s.pieces = std::move(pieces);
  s.declaredLength = declared;
  s.status = 7;
  return s;
}
GameMenuScript mode(GameMenuMode m) {
  GameMenuScript s;
  s.mode = m;
  return s;
}

}  // namespace

TEST(TcpTransport, ExchangesAgainstTheGameMenuFake) {
  const ExchangeCase cases[] = {
      {"header in pieces 1 + 39", reply(0, {1}), 65536, 0, 40},
      {"header and body in pieces", reply(100, {1, 38, 2, 50}), 65536, 0, 140},
      {"total equal to the capacity", reply(24), 64, 0, 64},
      {"total 40 with capacity 40", reply(0), 40, 0, 40},
      {"total 48 over capacity 40", reply(8), 40, -1, 0},
      {"total over capacity though all is sent", reply(100), 100, -1, 0},
      {"total of 2^31", reply(0, {}, 0x80000000u), 65536, -1, 0},
      {"total below 40 completes at 40", reply(0, {}, 20), 65536, 0, 40},
      {"close after the request", mode(GameMenuMode::Close), 65536, -1, 0},
      {"reset after the request", mode(GameMenuMode::Reset), 65536, 10054, 0},
      {"silent peer", mode(GameMenuMode::Silent), 65536, -1, 0},
  };
  fakes::FakeGameMenu fake("127.0.0.1", testing::testPort(kGameTablePort));
  TransportTiming shortWaits;
  shortWaits.waitMs = 40;
  shortWaits.quietWaits = 3;
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake.setScript(c.script);
    const size_t before = fake.packageCount();
    TcpSocket s = ConnectTcp("127.0.0.1", fake.port(), 2);
    ASSERT_NE(s, kInvalidSocket);
    auto request = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_EXEC_TEXT, u"select 'é';");
    std::vector<uint8_t> buf(size_t(c.capacity) + 16, 0);
    auto t0 = Clock::now();
    int r = SendAndReceivePackage(s, request.data(), int(request.size()), buf.data(), c.capacity, shortWaits);
    long ms = msSince(t0);
    EXPECT_EQ(r, c.expected);
    EXPECT_LT(ms, c.maxMs);
    if (c.script.mode == GameMenuMode::Silent) {
      EXPECT_GE(ms, 3 * 40 - 5);
    }
    if (c.expected == 0) {
      EXPECT_EQ(loadU32(&buf[20]), 7u) << "status of the reply";
      // Nothing past the package was taken into the buffer.
      if (c.replyLength < size_t(c.capacity)) {
        EXPECT_EQ(buf[c.replyLength], 0);
      }
      if (c.replyLength > 40) {
        EXPECT_EQ(buf[c.replyLength - 1], 0xA5);
      }
    }
    CloseTcp(s);
    EXPECT_EQ(s, kInvalidSocket);
    ASSERT_TRUE(fake.waitForPackages(before + 1, 2000));
  }
  auto got = fake.received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].command, CMD_DB_EXEC_TEXT);
  EXPECT_EQ(got[0].sql, "select 'é';");
}

TEST(TcpTransport, SendToAResetPeerReturnsAnErrorAndTheProcessLives) {
  fakes::FakeGameMenu fake("127.0.0.1", testing::testPort(kGameTablePort), mode(GameMenuMode::Reset));
  TcpSocket s = ConnectTcp("127.0.0.1", fake.port(), 2);
  ASSERT_NE(s, kInvalidSocket);
  std::vector<uint8_t> request(64 * 1024, 0);
  storeU32(&request[4], uint32_t(request.size()));
  std::vector<uint8_t> buf(65536);
  EXPECT_EQ(SendAndReceivePackage(s, request.data(), int(request.size()), buf.data(), 65536), 10054);
  // The connection is gone: the next send must fail with a Winsock code, not raise SIGPIPE.
  int again = SendAndReceivePackage(s, request.data(), int(request.size()), buf.data(), 65536);
  EXPECT_GT(again, 10000);
  // Shutdown of a reset connection fails, but the socket is closed all the same.
  CloseTcp(s);
  EXPECT_EQ(s, kInvalidSocket);
  EXPECT_EQ(CloseTcp(s), 0);
}

TEST(TcpTransport, ConnectFailsFastOnBadInputAndClosedPorts) {
  uint16_t closedPort;
  {
    fakes::FakeGameMenu probe("127.0.0.1", 0);
    closedPort = probe.port();
  }
  struct Case {
    const char* host;
    uint16_t port;
  } cases[] = {{"127.0.0.1", closedPort}, {"localhost", 12200}, {"127.0.0.1", 0},
               {"255.255.255.255", 12200}, {"", 12200}, {"1.2.3", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    auto t0 = Clock::now();
    EXPECT_EQ(ConnectTcp(c.host, c.port, 5), kInvalidSocket);
    EXPECT_LT(msSince(t0), 1000);
  }
}

TEST(TcpTransport, AStopEventEndsTheExchangeWithinItsCheckPeriod) {
  fakes::FakeGameMenu fake("127.0.0.1", testing::testPort(kGameTablePort), mode(GameMenuMode::Silent));
  // A listener that never accepts: its queue takes the connection, but nobody reads, so a large
  // request fills the socket buffers and the send itself has to wait.
  const int deaf = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(bind(deaf, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(deaf, 4), 0);
  ASSERT_EQ(getsockname(deaf, reinterpret_cast<sockaddr*>(&sa), &len), 0);

  const std::vector<uint8_t> small = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_QUERY_TEXT, u"select 1");
  std::vector<uint8_t> huge(32u << 20, 0);
  storeU32(&huge[4], uint32_t(huge.size()));
  // A reply in 1-byte pieces 30 ms apart: bytes keep coming, the whole would take 3 s.
  GameMenuScript trickle = reply(60, std::vector<size_t>(100, 1));
  struct Case {
    const char* name;
    uint16_t port;
    const std::vector<uint8_t>* request;
    GameMenuScript script;
  } cases[] = {{"silent peer, default waits", fake.port(), &small, mode(GameMenuMode::Silent)},
               {"peer that trickles its reply", fake.port(), &small, trickle},
               {"peer that never reads a large request", ntohs(sa.sin_port), &huge, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.setScript(c.script);
    TcpSocket s = ConnectTcp("127.0.0.1", c.port, 2);
    ASSERT_NE(s, kInvalidSocket);
    TransportTiming timing;  // 10 x 3 s: only the stop can end it in time
    timing.stop = std::make_shared<platform::Event>(platform::EventReset::Manual);
    std::vector<uint8_t> buf(65536);
    // Measured from the set itself: a loaded machine may start the stopper late or early
    // against the exchange, but not make the exchange end before the set.
    Clock::time_point setAt;
    std::thread stopper([stop = timing.stop, &setAt] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      setAt = Clock::now();
      stop->set();
    });
    const int r = SendAndReceivePackage(s, c.request->data(), int(c.request->size()), buf.data(), 65536, timing);
    const auto end = Clock::now();
    stopper.join();
    EXPECT_EQ(r, kTransportStopped);
    EXPECT_GE(end, setAt);
    // Within the 100 ms check period, with room for a loaded machine; a stop that waited for
    // the end of a 3 s quiet wait would take longer.
    EXPECT_LT(end - setAt, std::chrono::milliseconds(1500));
    CloseTcp(s);
  }
  close(deaf);

  // Already set: nothing is sent at all.
  fake.setScript(mode(GameMenuMode::Silent));
  const size_t before = fake.packageCount();
  TcpSocket s = ConnectTcp("127.0.0.1", fake.port(), 2);
  TransportTiming stopped;
  stopped.stop = std::make_shared<platform::Event>(platform::EventReset::Manual, true);
  std::vector<uint8_t> buf(65536);
  EXPECT_EQ(SendAndReceivePackage(s, small.data(), int(small.size()), buf.data(), 65536, stopped), kTransportStopped);
  CloseTcp(s);
  EXPECT_FALSE(fake.waitForPackages(before + 1, 100));
  EXPECT_EQ(SocketErrorText().at(kTransportStopped), "exchange stopped");
}

TEST(TcpTransport, AnUnsetStopEventLeavesTheExchangeAlone) {
  fakes::FakeGameMenu fake("127.0.0.1", testing::testPort(kGameTablePort), reply(100, {10, 60}));
  TcpSocket s = ConnectTcp("127.0.0.1", fake.port(), 2);
  ASSERT_NE(s, kInvalidSocket);
  TransportTiming timing;
  timing.waitMs = 40;
  timing.quietWaits = 3;
  timing.stop = std::make_shared<platform::Event>(platform::EventReset::Manual);
  timing.stopCheckMs = 5;  // many slices inside each quiet wait
  const auto request = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_QUERY_TEXT, u"select 1");
  std::vector<uint8_t> buf(65536);
  EXPECT_EQ(SendAndReceivePackage(s, request.data(), int(request.size()), buf.data(), 65536, timing), 0);
  EXPECT_EQ(loadU32(&buf[4]), 140u);
  // Silent afterwards: the quiet waits still count in whole waits, not in slices.
  fake.setScript(mode(GameMenuMode::Silent));
  const auto t0 = Clock::now();
  EXPECT_EQ(SendAndReceivePackage(s, request.data(), int(request.size()), buf.data(), 65536, timing), -1);
  EXPECT_GE(msSince(t0), 3 * 40 - 5);
  CloseTcp(s);
}
