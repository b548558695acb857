// The server against its surroundings: where it listens, who may connect, many idle clients, a
// client that never reads, Stop.
#include <fstream>
#include <sstream>

#include "kestrix/servers/cmdserver/peer_owner.h"
#include "kestrix/servers/cmdserver/tests/cmd_server_fixture.h"

namespace cmdtest {
namespace {

// "ADDR:PORT" (hex, as the kernel writes them) of every listening IPv4/IPv6 TCP socket on port.
std::vector<std::string> Listeners(uint16_t port) {
  std::vector<std::string> out;
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == portHex) out.push_back(local);
    }
  }
  return out;
}

class CmdServerRobust : public CmdServerTest {};

TEST_F(CmdServerRobust, ListensOnLoopbackOnly) {
  if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for the fixed port";
  ASSERT_EQ(Start(), 34567);
  EXPECT_EQ(Listeners(34567), std::vector<std::string>{"0100007F:8707"});
}

TEST_F(CmdServerRobust, TheKernelNamesTheOwnerOfALocalClient) {
  const uint16_t port = Start();
  GmClient client(port);
  ASSERT_TRUE(client.connected());
  // The client's own socket, seen from its side: the server's listener end is ours too.
  std::string why;
  EXPECT_EQ(kestrix::PeerOwnerUid(client.fd(), &why), std::optional<uint32_t>(::geteuid())) << why;
  EXPECT_EQ(kestrix::PeerOwnerUid(-1, &why), std::nullopt);
}

TEST_F(CmdServerRobust, AClientOfAnotherUserIsClosedUnanswered) {
  kestrix::CmdServerOptions o = Options();
  o.admitRoot = false;
  o.admittedUids = {::geteuid() + 4242};  // this process runs as "another user" for the server
  const uint16_t port = Start(std::move(o));
  GmClient client(port);
  ASSERT_TRUE(client.connected());
  client.Send(Frame(2));
  EXPECT_TRUE(client.ClosedUnanswered(3000));
}

TEST_F(CmdServerRobust, SeventyIdleClientsDoNotLockOutANewOne) {
  tasks->Add(5);
  const uint16_t port = Start();
  std::vector<std::unique_ptr<GmClient>> idle;
  for (int i = 0; i < 70; ++i) {
    idle.push_back(std::make_unique<GmClient>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  GmClient client(port);
  const auto t0 = std::chrono::steady_clock::now();
  client.Send(Frame(2));
  auto reply = client.Reply(1000);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  ASSERT_TRUE(reply);
  EXPECT_EQ(GetU32(*reply, 44), 5u);
  EXPECT_LE(server->ClientCount(), 63u);
  // The oldest idle connection was the one let go.
  EXPECT_TRUE(idle.front()->ClosedUnanswered(1000));
}

TEST_F(CmdServerRobust, AClientThatNeverReadsHoldsUpNeitherOthersNorStop) {
  tasks->Add(1, u"name");
  std::vector<uint32_t> words{1000};
  words.resize(1001, 1);
  const Bytes request = Frame(3, words);  // 1,000 records of 58 bytes per reply
  const uint16_t port = Start();
  GmClient stuck(port);
  int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  for (int i = 0; i < 100; ++i) {
    stuck.Send(request);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  GmClient other(port);
  other.Send(Frame(35));
  EXPECT_TRUE(other.Reply(1000));
  const auto t0 = std::chrono::steady_clock::now();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}

TEST_F(CmdServerRobust, StopReturnsPromptlyAndTwice) {
  Start();
  const auto t0 = std::chrono::steady_clock::now();
  server->Stop();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(server->BoundPort(), 0);
}

}  // namespace
}  // namespace cmdtest
