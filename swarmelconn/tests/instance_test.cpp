// Two instances in one process, one listening and one connecting, over loopback.
#include "swarmelconn/instance.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win_error.h"
#include "swarmelconn/handshake.h"
#include "testing/netns/private_network.h"

namespace swarmelconn {
namespace {

// Drives the library through its public calls and watches what arrives on the completion ports.
// The fixture starts a listener and a connector, gives the connector the listener's address, and
// keeps separate ports for accepts, connects and the traffic of each side. Tests that need an open
// connection call openPair, after which client_ is used with connector_ and server_ with
// listener_. The accept callback shares verdict_ and the seen fields with the test, which reads
// them after waiting on a port. That something does not happen is shown by a port staying empty
// for kQuiet.
constexpr uint16_t kVport = 23107;
constexpr uint64_t kListenerNode = 0x0000A1B2C3D4E5F6ull;
constexpr uint64_t kConnectorNode = 0x0000112233445566ull;
constexpr uint32_t kQuiet = 150;  // ms a port is watched to show that nothing arrives

uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// Counts the entries of /proc/self/fd except the dot names. The descriptor opendir uses is counted
// too, but equally in each call, so two results can be compared.
int openFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// A TCP port on loopback that nothing listens on.
uint16_t closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  socklen_t len = sizeof a;
  // Port 0 makes the kernel pick a free port, which getsockname then reads. Once the socket is
  // closed, a connect to that port is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A plain TCP listener that accepts (through the kernel's backlog) and never answers.
struct SilentListener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  SilentListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopback();
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd); }
};

// The address is in network order but the port in host order, as boundPort() and the ntohs results
// deliver it.
BuddyItemEx peerRecord(uint64_t node, uint32_t address, uint16_t port) {
  BuddyItemEx item;
  item.node = node;
  item.block.address1 = item.block.address2 = address;
  item.block.word2 = port;
  return item;
}

class VnetPair : public ::testing::Test {
 protected:
  void SetUp() override { startBoth(Config{}); }

  // Also called a second time by tests that need another connector configuration. The listener
  // must be listening before the peer record is made, because boundPort() is 0 until then.
  void startBoth(Config connectorConfig) {
    Config lc;
    lc.localPort = testing::testPort(19927);
    lc.bindAddress = loopback();
    lc.node = kListenerNode;
    // On a second call the assignment destroys the former listener here, before the new one binds
    // its port in listen().
    listener_ = std::make_unique<Instance>(lc);
    ASSERT_EQ(listener_->start(), 0u);
    ASSERT_EQ(listener_->listen(kVport, &acceptPort_, 0, &VnetPair::onAccept, this), 0);
    connectorConfig.node = kConnectorNode;
    connectorConfig.localPort = 0;
    connector_ = std::make_unique<Instance>(connectorConfig);
    ASSERT_EQ(connector_->start(), 0u);
    connector_->setPeerInfo(peerRecord(kListenerNode, loopback(), listener_->boundPort()));
  }

  // Runs on the listener's I/O thread. A verdict of 0 accepts and -1 refuses, so a test sets
  // verdict_ before it starts the connect.
  static int onAccept(uint64_t node, uint32_t kind, void* self) {
    auto* t = static_cast<VnetPair*>(self);
    t->seenNode_ = node;
    t->seenKind_ = kind;
    return t->verdict_;
  }

  // Connects and returns the connect completion's record.
  VOverlapped connect(uint64_t node = kListenerNode, uint32_t waitMs = 5000) {
    // The completion hands back this very address, so the record has to stay in place until the
    // port has delivered it; only then is it copied to the caller.
    VOverlapped ov;
    // The call returns 0 even for a connect that is bound to fail, such as one to an unknown node;
    // the failure shows in ov.code after the completion.
    EXPECT_EQ(connector_->connectPeer(node, kVport, 5, &connectPort_, 7, &ov), 0);
    auto done = connectPort_.get(waitMs);
    EXPECT_TRUE(done.has_value());
    if (done) {
      EXPECT_EQ(done->key, 7u);
      EXPECT_EQ(done->overlapped, &ov);
    }
    return ov;
  }

  // An open pair: client socket bound to clientPort_ (key 1), server socket to serverPort_ (key 2).
  void openPair() {
    VOverlapped ov = connect();
    // Success is a kind code here, not 0.
    ASSERT_EQ(ov.code, kKindDirect);
    client_ = ov.socket;
    auto accepted = acceptPort_.get(5000);
    ASSERT_TRUE(accepted.has_value());
    auto* record = static_cast<AcceptedConnection*>(accepted->overlapped);
    EXPECT_EQ(accepted->key, 0u);
    EXPECT_EQ(record->kind, kKindDirect);
    EXPECT_EQ(record->node, kConnectorNode);
    // The socket number is copied out first because freeAccepted ends the record's life; the
    // connection itself stays open.
    server_ = record->socket;
    freeAccepted(record);
    // Neither socket has a port of its own until it is bound, so this comes before any overlapped
    // operation. Keys 1 and 2 tell the two sides apart.
    ASSERT_EQ(connector_->ioBind(client_, &clientPort_, 1), 0);
    ASSERT_EQ(listener_->ioBind(server_, &serverPort_, 2), 0);
  }

  // Declared before the instances on purpose: members are destroyed in reverse order, so the ports
  // outlive the instances that post to them.
  platform::CompletionPort acceptPort_, connectPort_, clientPort_, serverPort_;
  std::unique_ptr<Instance> listener_, connector_;
  int verdict_ = 0;
  uint64_t seenNode_ = 0;
  uint32_t seenKind_ = 0;
  int64_t client_ = -1, server_ = -1;
};

TEST_F(VnetPair, ReceiveCompletesOnlyWithTheAskedLength) {
  openPair();
  char buf[32];
  VOverlapped ov;
  ASSERT_EQ(listener_->vrecv(server_, buf, 32, &ov), 0);
  for (int i = 0; i < 32; ++i) {
    char c = static_cast<char>('a' + i % 26);
    // Without an overlapped record the send blocks and returns its length, so each byte has been
    // handed to the socket before the next check.
    ASSERT_EQ(connector_->vsend(client_, &c, 1, nullptr), 1);
    // Looks at 16 and at 31 of 32 bytes: half the length and one byte short must both leave the
    // receive pending.
    if (i == 15 || i == 30) {
      EXPECT_FALSE(serverPort_.get(kQuiet).has_value()) << "completed after " << i + 1;
    }
  }
  auto done = serverPort_.get(5000);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->bytes, 32u);
  EXPECT_EQ(done->key, 2u);
  EXPECT_EQ(ov.code, 0u);
  // For a receive, the socket field of the record carries the byte count.
  EXPECT_EQ(ov.socket, 32);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // Index 31 gives 31 % 26 = 5, the letter f.
  EXPECT_EQ(buf[31], 'f');
}

TEST_F(VnetPair, EndOfStreamCompletesTheReceiveShortAndLaterOnesEmpty) {
  openPair();
  char buf[32], more[8];
  VOverlapped first, second;
  ASSERT_EQ(listener_->vrecv(server_, buf, 32, &first), 0);
  // Both receives are pending before any data comes. The 10 bytes go to the first, which ends
  // short of its 32 at end of stream; nothing is left for the second.
  ASSERT_EQ(listener_->vrecv(server_, more, 8, &second), 0);
  ASSERT_EQ(connector_->vsend(client_, "0123456789", 10, nullptr), 10);
  ASSERT_EQ(connector_->closeSocket(client_), 0);
  auto a = serverPort_.get(5000), b = serverPort_.get(5000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->overlapped, &first);
  EXPECT_EQ(a->bytes, 10u);
  EXPECT_EQ(first.code, 0u);
  EXPECT_EQ(b->overlapped, &second);
  EXPECT_EQ(b->bytes, 0u);
}

TEST_F(VnetPair, GatherSendArrivesWholeThroughExactReceives) {
  openPair();
  std::vector<char> header(32, 'H'), payload(512 * 1024);
  // A running pattern makes lost or shifted bytes visible, which a constant fill would hide.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  VBuf bufs[2] = {{32, header.data()}, {static_cast<uint32_t>(payload.size()), payload.data()}};
  VOverlapped sent;
  ASSERT_EQ(listener_->vsend(server_, bufs, 2, &sent), 0);
  std::vector<char> h(32), p(payload.size());
  VOverlapped rh, rp;
  ASSERT_EQ(connector_->vrecv(client_, h.data(), 32, &rh), 0);
  // The receive lengths alone decide the split: 32 bytes, then 524288, although the sender passed
  // both buffers in one call and gets one completion for 524320.
  ASSERT_EQ(connector_->vrecv(client_, p.data(), static_cast<uint32_t>(p.size()), &rp), 0);
  auto s = serverPort_.get(5000), a = clientPort_.get(5000), b = clientPort_.get(5000);
  ASSERT_TRUE(s && a && b);
  EXPECT_EQ(s->bytes, 32 + payload.size());
  EXPECT_EQ(sent.code, 0u);
  EXPECT_EQ(a->overlapped, &rh);
  EXPECT_EQ(b->bytes, payload.size());
  EXPECT_EQ(h, header);
  EXPECT_EQ(p, payload);
}

TEST_F(VnetPair, CloseCompletesEveryPendingOperationWithAborted) {
  openPair();
  char buf[64];
  VOverlapped r1, r2, s1;
  ASSERT_EQ(connector_->vrecv(client_, buf, 32, &r1), 0);
  ASSERT_EQ(connector_->vrecv(client_, buf + 32, 32, &r2), 0);
  // The listener reads nothing, so a send far larger than the socket buffers stays pending.
  std::vector<char> big(64 << 20);
  ASSERT_EQ(connector_->vsend(client_, big.data(), static_cast<uint32_t>(big.size()), &s1), 0);
  // Shows that all three operations are still pending, so the completions below come from the
  // close.
  EXPECT_FALSE(clientPort_.get(kQuiet).has_value());
  ASSERT_EQ(connector_->closeSocket(client_), 0);
  std::vector<VOverlapped*> seen;
  for (int i = 0; i < 3; ++i) {
    auto c = clientPort_.get(5000);
    ASSERT_TRUE(c.has_value());
    auto* ov = static_cast<VOverlapped*>(c->overlapped);
    EXPECT_EQ(ov->code, platform::kErrorOperationAborted);
    if (ov != &s1) {
      EXPECT_EQ(c->bytes, 0u);
    } else {
      // Part of the 64 MiB may already have gone into the socket buffers, so the count can be
      // above 0 but must stay below the total.
      EXPECT_LT(c->bytes, big.size());
    }
    seen.push_back(ov);
  }
  // Receives come first in the order they were started, then the send.
  EXPECT_EQ(seen, (std::vector<VOverlapped*>{&r1, &r2, &s1}));
  EXPECT_EQ(connector_->vrecv(client_, buf, 1, &r1), -1);
  EXPECT_EQ(lastError(), platform::kWsaeNotSock);
}

struct FailedConnect {
  const char* name;
  // Prepares one failure and returns the node to dial. It may register a peer, change the verdict
  // or point at the silent listener.
  std::function<uint64_t(Instance& connector, int& verdict, SilentListener& silent)> arrange;
  uint32_t code;
};

TEST_F(VnetPair, FailedConnectsCompleteWithTheirCodeAndPostNothingToTheListener) {
  const FailedConnect cases[] = {
      {"unknown node", [](Instance&, int&, SilentListener&) { return 0x777ull; }, platform::kErrorNotFound},
      {"refused port",
       [](Instance& c, int&, SilentListener&) {
         c.setPeerInfo(peerRecord(0x778, loopback(), closedPort()));
         return 0x778ull;
       },
       platform::kWsaeConnRefused},
      {"callback refuses", [](Instance&, int& verdict, SilentListener&) { verdict = -1; return kListenerNode; },
       platform::kWsaeConnRefused},
      {"no usable address",
       [](Instance& c, int&, SilentListener&) {
         // The node is known but its address is 0, which must give a different code from the
         // unknown node.
         c.setPeerInfo(peerRecord(0x779, 0, 9927));
         return 0x779ull;
       },
       platform::kWsaeAddrNotAvail},
      {"handshake time-out",
       [](Instance& c, int&, SilentListener& silent) {
         c.setPeerInfo(peerRecord(0x77A, loopback(), silent.port));
         return 0x77Aull;
       },
       platform::kWsaeTimedOut},
  };
  Config fast;
  // Keeps the time-out case well inside the 5000 ms that connect() waits.
  fast.handshakeTimeoutMs = 300;
  connector_.reset();
  startBoth(fast);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentListener silent;
    // The refusing case leaves -1 behind, which would make later cases fail for the wrong reason.
    verdict_ = 0;
    VOverlapped ov = connect(c.arrange(*connector_, verdict_, silent));
    EXPECT_EQ(ov.code, c.code);
    EXPECT_EQ(ov.socket, -1);
    EXPECT_FALSE(acceptPort_.get(kQuiet).has_value());
  }
}

TEST_F(VnetPair, ShutdownCancelsPendingConnectsAndRefusesNewOnes) {
  SilentListener silent;
  connector_->setPeerInfo(peerRecord(0x900, loopback(), silent.port));
  VOverlapped ov;
  ASSERT_EQ(connector_->connectPeer(0x900, kVport, 5, &connectPort_, 7, &ov), 0);
  // TCP connects, but no handshake answer comes, so the connect is still pending when shutdown()
  // is called.
  EXPECT_FALSE(connectPort_.get(kQuiet).has_value());
  connector_->shutdown();
  auto done = connectPort_.get(1000);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(ov.code, platform::kErrorOperationAborted);
  EXPECT_EQ(ov.socket, -1);
  // Unlike the failed connects above, this one is turned down by the call itself: -1 and
  // lastError().
  EXPECT_EQ(connector_->connectPeer(kListenerNode, kVport, 5, &connectPort_, 7, &ov), -1);
  EXPECT_EQ(lastError(), platform::kErrorOperationAborted);
}

TEST_F(VnetPair, ForcedKindReachesBothSides) {
  connector_.reset();
  Config forced;
  // Set for the connector only. connect() asks for mode 5, so a 3 at the listener's callback and
  // in its accepted record must have come through the handshake.
  forced.forceKind = 3;
  startBoth(forced);
  VOverlapped ov = connect();
  EXPECT_EQ(ov.code, 3u);
  ASSERT_GE(ov.socket, 0);
  auto accepted = acceptPort_.get(5000);
  ASSERT_TRUE(accepted.has_value());
  auto* record = static_cast<AcceptedConnection*>(accepted->overlapped);
  EXPECT_EQ(record->kind, 3u);
  EXPECT_EQ(seenKind_, 3u);
  EXPECT_EQ(seenNode_, kConnectorNode);
  freeAccepted(record);
}

TEST_F(VnetPair, WrongMagicIsClosedWithoutReachingTheListener) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  a.sin_port = htons(listener_->boundPort());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  uint8_t hello[kHelloBytes];
  encodeHello(Hello{kVport, kConnectorNode, 1}, hello);
  // Flipping all bits of the first byte leaves the rest of the record valid, so only the magic can
  // be the reason for the refusal.
  hello[0] ^= 0xFF;
  ASSERT_EQ(write(fd, hello, sizeof hello), static_cast<ssize_t>(sizeof hello));
  // Bounds the read below, so a connection left open cannot hang the test.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char answer[8];
  EXPECT_LE(read(fd, answer, sizeof answer), 0);  // closed, no answer
  close(fd);
  EXPECT_FALSE(acceptPort_.get(kQuiet).has_value());
  // Still the initial value, so the accept callback did not run either.
  EXPECT_EQ(seenNode_, 0u);
}

TEST_F(VnetPair, SocketNameCarriesPortFieldOne) {
  openPair();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(listener_->getSockName(server_, reinterpret_cast<sockaddr*>(&a), &len), 0);
  uint16_t field;
  // Copies the raw bytes without ntohs, because the 1 is stored in host order; on a little-endian
  // machine ntohs would turn it into 256.
  std::memcpy(&field, reinterpret_cast<char*>(&a) + offsetof(sockaddr_in, sin_port), 2);
  EXPECT_EQ(field, 1u);
}

TEST_F(VnetPair, SynchronousSendAlsoServesAPlainSocket) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // sv[0] was not opened by the instance, so this takes the direct write path.
  EXPECT_EQ(connector_->vsend(sv[0], "tracker", 7, nullptr), 7);
  // Zero-filled with one byte to spare, so the 7 bytes read end in a terminator for the string
  // comparison.
  char got[8] = {};
  EXPECT_EQ(read(sv[1], got, 7), 7);
  EXPECT_STREQ(got, "tracker");
  close(sv[0]);
  close(sv[1]);
}

TEST_F(VnetPair, ConnectCloseCyclesLeaveTheDescriptorCount) {
  // Taken after both instances are running, so their own descriptors are in both counts and only
  // those of the cycles can make a difference.
  const int before = openFds();
  const int cycles = 10000;
  for (int i = 0; i < cycles; ++i) {
    VOverlapped ov = connect();
    ASSERT_EQ(ov.code, kKindDirect) << "cycle " << i;
    auto accepted = acceptPort_.get(5000);
    ASSERT_TRUE(accepted.has_value());
    auto* record = static_cast<AcceptedConnection*>(accepted->overlapped);
    ASSERT_EQ(connector_->closeSocket(ov.socket), 0);
    // Each side closes its own end; closing just one would leave a descriptor behind in every
    // cycle.
    ASSERT_EQ(listener_->closeSocket(record->socket), 0);
    freeAccepted(record);
  }
  EXPECT_EQ(openFds(), before);
}

TEST(VnetOwnInfo, EmptyUntilAnAddressIsKnown) {
  Config c;
  c.localPort = 19930;
  c.node = 0x4242;
  Instance vnet(c);
  ASSERT_EQ(vnet.start(), 0u);
  BuddyItemEx own;
  own.node = 0x4242;
  // Here 0 means that nothing is known; a filled record gives a non-zero result.
  EXPECT_EQ(vnet.getPeerInfo(own), 0);
  vnet.setServer(htonl(0x0A000001), htonl(0xC0A80105), 0, 0);
  ASSERT_NE(vnet.getPeerInfo(own), 0);
  EXPECT_EQ(own.block.address1, htonl(0xC0A80105));
  EXPECT_EQ(own.block.address2, htonl(0xC0A80105));
  EXPECT_EQ(own.block.word2, 19930);
  EXPECT_EQ(own.block.word1 | own.block.word3 | own.block.word4, 0);
  EXPECT_EQ(own.block.address3, 0u);

  // Other nodes: only what setPeerInfo gave; the flag record (node 0) is ignored.
  BuddyItemEx other;
  other.node = 0x99;
  EXPECT_EQ(vnet.getPeerInfo(other), 0);
  BuddyItemEx flag;
  flag.size2 = 32;
  // Returns 0 for a record that was ignored and 1 for one that was stored.
  EXPECT_EQ(vnet.setPeerInfo(flag), 0);
  EXPECT_EQ(vnet.setPeerInfo(peerRecord(0x99, htonl(0x7F000001), 4000)), 1);
  EXPECT_NE(vnet.getPeerInfo(other), 0);
  EXPECT_EQ(other.block.word2, 4000);

  EXPECT_EQ(vnet.state(), kStateOff);
  BuddyItem login;
  login.node = 0x4242;
  vnet.login(login, "name", nullptr);
  // Checked straight after the call, with no wait: the state changes within login() itself.
  EXPECT_EQ(vnet.state(), kStateLoggedIn);
  vnet.logoff();
  EXPECT_EQ(vnet.state(), kStateOff);
}

}  // namespace
}  // namespace swarmelconn
