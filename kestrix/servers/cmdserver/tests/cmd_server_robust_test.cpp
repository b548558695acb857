// The server against its surroundings: where it listens, who may connect and how refusals are
// logged, many idle clients, a client that never reads, Stop.
#include <grp.h>
#include <pwd.h>

#include <fstream>
#include <sstream>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/servers/cmdserver/peer_owner.h"
#include "kestrix/servers/cmdserver/tests/cmd_server_fixture.h"

namespace cmdtest {
namespace {

// "ADDR:PORT" (hex, as the kernel writes them) of every listening IPv4/IPv6 TCP socket on port.
std::vector<std::string> Listeners(uint16_t port) {
  // Reads the kernel's own tables instead of asking the server, so a socket bound to a wider
  // address would show up as well. The port is compared as four upper-case hex digits: 34567
  // becomes 8707.
  std::vector<std::string> out;
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // State 0A is LISTEN; connected sockets on the same port carry other states and are left
      // out.
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == portHex) out.push_back(local);
    }
  }
  return out;
}

class CmdServerRobust : public CmdServerTest {};

TEST_F(CmdServerRobust, ListensOnLoopbackOnly) {
  // The expected text contains the fixed port, which is sure to be free only in a network of the
  // test's own.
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
  // The far end of the client's socket is the server's accepted socket. Both ends live in this
  // process, so the owner is its effective uid.
  EXPECT_EQ(kestrix::PeerOwnerUid(client.fd(), &why), std::optional<uint32_t>(::geteuid())) << why;
  EXPECT_EQ(kestrix::PeerOwnerUid(-1, &why), std::nullopt);
}

// Gives an empty string when the uid has no entry in the user database. The test table leaves out
// its cases by name then.
std::string NameOfUser(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : "";
}
std::string NameOfGroup(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr ? gr->gr_name : "";
}

// This process is the client. The credential seam: the server is told its own user is another
// one and root is not admitted, so the client is "another user" although a user namespace maps
// only one uid; config.ini's [cmdport] decides.
class CmdPortOfAnotherUser : public CmdServerRobust {
 protected:
  // Config.ini is read during this call, so writeConfig has to come before it. Adding 4242 to the
  // real uid makes the server's idea of its own user differ from the connecting one, and clearing
  // admitRoot covers a test run as root.
  uint16_t StartAsAnotherUser(uint32_t refusalLogMs = 60000) {
    kestrix::CmdServerOptions o = Options();
    o.users = kestrix::CmdPortUsers::FromConfig(dir.file("config.ini"), ::geteuid() + 4242);
    o.users->admitRoot = false;
    o.timing.refusalLogMs = refusalLogMs;
    return Start(std::move(o));
  }
  bool Answered(uint16_t port) {
    GmClient client(port);
    if (!client.connected()) return false;
    client.Send(Frame(35));
    return client.Reply(3000).has_value();
  }
  // The connect succeeds even for a refused client; the refusal shows as a close without a byte.
  // Waiting for that close also means that the server has dealt with this client before the next
  // one connects.
  bool Refused(uint16_t port) {
    GmClient client(port);
    if (!client.connected()) return false;
    client.Send(Frame(35));
    return client.ClosedUnanswered(3000);
  }
  const std::string config = "[config]\ndisk=DE$\n[drives]\nD=" + dir.file("d") + "\n";
  const std::string refusedLine = "cmd server refused a client of user " + std::to_string(::geteuid());
};

TEST_F(CmdPortOfAnotherUser, AdmittedOnlyWhenConfigIniNamesItsUserOrGroup) {
  const std::string me = std::to_string(::geteuid());
  struct Case {
    std::string cmdport;
    bool answered;
    std::string logged;
  } cases[] = {
      {"", false, refusedLine + ": not admitted to the command port"},
      {"[cmdport]\nusers=" + me + "\n", true, "users " + me},
      {"[cmdport]\nusers=nosuchuser-kx, " + me + "\n", true, "config.ini: [cmdport] users: no user \"nosuchuser-kx\""},
      {"[cmdport]\ngroups=" + std::to_string(::getegid() + 4242) + "\n", false, refusedLine},
      {"[cmdport]\nusers=nosuchuser-kx\n", false, "no user \"nosuchuser-kx\""},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Naming the user by name must lead to the same uid, and the log is expected to show both, the
  // id first and the name in brackets.
  if (const std::string name = NameOfUser(::geteuid()); !name.empty())
    all.push_back({"[cmdport]\nusers=" + name + "\n", true, "users " + me + " (" + name + ")"});
  // groupsOf is not replaced in this fixture, so this case goes through the real group lookup. It
  // is added just when both the group and the user have names on this machine.
  if (const std::string group = NameOfGroup(::getegid()); !group.empty() && !NameOfUser(::geteuid()).empty())
    all.push_back({"[cmdport]\ngroups=" + group + "\n", true, "groups " + std::to_string(::getegid())});
  for (const Case& c : all) {
    SCOPED_TRACE(c.cmdport.empty() ? "no [cmdport]" : c.cmdport);
    writeConfig(config + c.cmdport);
    LogCapture log;
    const uint16_t port = StartAsAnotherUser();
    ASSERT_NE(port, 0);
    EXPECT_EQ(Answered(port), c.answered);
    // The server is destroyed before the log is searched, so nothing it still had to write is
    // missed.
    server.reset();
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    // Where it listens and who may use it, once.
    EXPECT_EQ(countOf(log.text(), "cmd server listens on 127.0.0.1:" + std::to_string(port) +
                                      " (this PC only: no firewall rule needed); admitted: user "),
              1u)
        << log.text();
  }
}

TEST_F(CmdPortOfAnotherUser, AFloodOfRefusedClientsLogsOneLineAMinute) {
  writeConfig(config);
  LogCapture log;
  uint16_t port = StartAsAnotherUser();
  // All forty refusals fall within the default window of 60,000 ms, so the first is logged and the
  // other 39 are held back.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Refused(port)) << i;
  EXPECT_EQ(countOf(log.text(), "refused a client"), 1u) << log.text();
  server.reset();

  // Past the window the next refusal is logged again, with the count held back meanwhile.
  LogCapture again;
  port = StartAsAnotherUser(1000);
  // Taken before the first refusal, so the window, which starts with the first logged line, begins
  // slightly later. The sleep until 1100 ms leaves 100 ms for that difference.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Refused(port)) << i;
  // If the five refusals took longer than the window, a second line would be due early and the
  // counts below would mean nothing.
  ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000)) << "the flood outlasted the window";
  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1100));
  ASSERT_TRUE(Refused(port));
  const std::string text = again.text();
  // Six refusals give two lines: the first of the five and the one after the window. The second
  // line reports the 4 in between.
  EXPECT_EQ(countOf(text, refusedLine), 2u) << text;
  EXPECT_NE(text.find("(4 more refused since the last line)"), std::string::npos) << text;
}

TEST_F(CmdServerRobust, SeventyIdleClientsDoNotLockOutANewOne) {
  tasks->Add(5);
  const uint16_t port = Start();
  std::vector<std::unique_ptr<GmClient>> idle;
  // Seventy connections are more than the 63 the server is expected to keep, so some idle ones
  // must give way before the new client arrives.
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
  // The body of command 2 starts at 40 with the count, so the first task id is at 44.
  EXPECT_EQ(GetU32(*reply, 44), 5u);
  EXPECT_LE(server->ClientCount(), 63u);
  // The oldest idle connection was the one let go.
  EXPECT_TRUE(idle.front()->ClosedUnanswered(1000));
}

TEST_F(CmdServerRobust, AClientThatNeverReadsHoldsUpNeitherOthersNorStop) {
  tasks->Add(1, u"name");
  std::vector<uint32_t> words{1000};
  // Word 0 is the count of 1000 and the 1000 words after it all name task 1. As a repeated id
  // gives a repeated record, one small task produces a reply of 40 + 4 + 58,000 bytes.
  words.resize(1001, 1);
  const Bytes request = Frame(3, words);  // 1,000 records of 58 bytes per reply
  const uint16_t port = Start();
  GmClient stuck(port);
  // A small receive buffer fills early. The hundred replies come to about 5.8 MB, far more than it
  // can hold, so the server is left with data it cannot send.
  int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  for (int i = 0; i < 100; ++i) {
    stuck.Send(request);
    // The pause helps the server to read the requests one by one; of several frames in one read it
    // answers just the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  GmClient other(port);
  other.Send(Frame(35));
  EXPECT_TRUE(other.Reply(1000));
  const auto t0 = std::chrono::steady_clock::now();
  // Stop is called while the replies to the stuck client are still unsent, and must not wait for
  // them to drain.
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}

TEST_F(CmdServerRobust, StopReturnsPromptlyAndTwice) {
  Start();
  const auto t0 = std::chrono::steady_clock::now();
  server->Stop();
  // The second call finds the server already stopped and must return without waiting or failing.
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(server->BoundPort(), 0);
}

}  // namespace
}  // namespace cmdtest
