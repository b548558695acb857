// The doors other processes knock on: the updating query, single instance and activation.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/doors/single_instance.h"
#include "kestrix/common/doors/tests/doors_fixture.h"
#include "kestrix/common/doors/updating_endpoint.h"
#include "kestrix/common/doors/updating_query.h"
#include "kestrix/common/tests/log_capture.h"
#include "platform/little_endian.h"
#include "platform/local_datagram.h"
#include "platform/peer_credentials.h"
#include "platform/win_error.h"

namespace kestrix {
namespace {

using Doors = DoorsTest;

std::vector<uint8_t> bytesOf(const UpdatingMessage& m) { return {m.begin(), m.end()}; }

// Every reply waiting at the client, as "msg wParam lParam" lines; never waits.
std::vector<std::string> repliesAt(const platform::LocalDatagram& client) {
  // A datagram that does not parse becomes "bad", so it breaks the comparison instead of
  // vanishing. The 1135 is written here as text, not read from the reply.
  std::vector<std::string> lines;
  uint8_t buffer[64];
  platform::Datagram d;
  while (client.receive(buffer, sizeof buffer, d) == 0) {
    const auto reply = ParseUpdatingReply(buffer, d.size);
    lines.push_back(reply ? "1135 " + std::to_string(reply->wParam) + " " + std::to_string(reply->lParam) : "bad");
  }
  return lines;
}

// Sends well-formed and malformed requests to one endpoint and compares both the count
// ServePending returns and the datagrams that reach the client.
TEST_F(Doors, UpdatingQueryIsAnsweredToTheSenderOncePerThreadAndTwicePerWindow) {
  UpdatingEndpoint endpoint;
  ASSERT_EQ(UpdatingEndpoint::Open(endpoint), 0u);
  std::string path;
  ASSERT_EQ(DoorPath(kUpdatingSocketFile, path), 0u);

  // Lays the 16 bytes out by hand: 1135 at offset 0, target at 4, id at 8. This checks the wire
  // format itself, independently of EncodeUpdatingRequest, which only the first case uses.
  auto request = [](uint32_t target, uint64_t id) {
    std::vector<uint8_t> m(16);
    platform::storeU32(m.data(), 1135);
    platform::storeU32(m.data() + 4, target);
    platform::storeU64(m.data() + 8, id);
    return m;
  };
  // Takes the message by value, so the caller's bytes stay as they were. Setting byte 0 to 0x70
  // turns 1135 (0x046F) into 1136 (0x0470), as the low byte comes first.
  auto with = [](std::vector<uint8_t> m, size_t at, uint8_t value) {
    m[at] = value;
    return m;
  };
  // One byte more and one byte less than the 16 expected, with otherwise valid content, so only
  // the length can cause the rejection.
  std::vector<uint8_t> longer = request(1, 7);
  longer.push_back(0);
  std::vector<uint8_t> shorter = request(1, 7);
  shorter.pop_back();
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    uint64_t running;
    // The last number is a flag and not the count: three running tasks still give "1135 0 1".
    std::vector<std::string> replies;
  } const cases[] = {
      {"window", bytesOf(EncodeUpdatingRequest({UpdatingTarget::Window, 42})), 0, {"1135 0 0", "1135 0 0"}},
      {"thread", request(0, 42), 0, {"1135 0 0"}},
      {"thread while one task runs", request(0, 1), 1, {"1135 0 1"}},
      {"window while three run", request(1, 1), 3, {"1135 0 1", "1135 0 1"}},
      {"17 bytes", longer, 0, {}},
      {"15 bytes", shorter, 0, {}},
      {"another message", with(request(1, 7), 0, 0x70), 0, {}},
      {"target 2", with(request(1, 7), 4, 2), 0, {}},
      {"empty", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new client for each case keeps a surplus reply from being read as part of the next case.
    platform::LocalDatagram client;
    ASSERT_EQ(platform::LocalDatagram::openClient(client), 0u);
    ASSERT_EQ(client.sendTo(path, c.datagram.data(), c.datagram.size()), 0u);
    // ServePending runs in this thread, so its replies are already queued when repliesAt reads
    // them, and no waiting is needed.
    const size_t sent = endpoint.ServePending([&] { return c.running; });
    EXPECT_EQ(sent, c.replies.size());
    EXPECT_EQ(repliesAt(client), c.replies);
  }

  // A sender without an address cannot be answered, and nobody else is answered in its place.
  platform::LocalDatagram unbound, bystander;
  ASSERT_EQ(platform::LocalDatagram::openClient(unbound, false), 0u);
  // The bystander has an address but asked nothing, so it would show a reply that went astray.
  ASSERT_EQ(platform::LocalDatagram::openClient(bystander), 0u);
  const UpdatingMessage m = EncodeUpdatingRequest({UpdatingTarget::Window, 5});
  ASSERT_EQ(unbound.sendTo(path, m.data(), m.size()), 0u);
  EXPECT_EQ(endpoint.ServePending([] { return 0; }), 0u);
  EXPECT_TRUE(repliesAt(bystander).empty());
}

// Swaps the door's admit rule for one that records the uid it was given and then judges a played
// one, so no second user account is needed.
TEST_F(Doors, OnlyTheDoorsUserAndRootAreAnswered) {
  UpdatingEndpoint endpoint;
  ASSERT_EQ(UpdatingEndpoint::Open(endpoint), 0u);
  std::string path;
  ASSERT_EQ(DoorPath(kUpdatingSocketFile, path), 0u);
  const uid_t own = ::geteuid();
  struct Case {
    const char* what;
    uid_t playedSender;
    size_t replies;
  } const cases[] = {{"own user", own, 1}, {"root", 0, 1}, {"another user", own + 1000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // A start value that admit must overwrite; if it were still there at the end, the rule was
    // never asked.
    uid_t seen = 12345;
    // The kernel's word on the sender reaches the rule; the test then plays another sender.
    endpoint.door().admit = [&](uid_t sender) {
      seen = sender;
      return platform::admitPeer(c.playedSender, own);
    };
    platform::LocalDatagram client;
    ASSERT_EQ(platform::LocalDatagram::openClient(client), 0u);
    // A thread request earns a single reply, so the expected counts are simply 1 or 0.
    const UpdatingMessage m = EncodeUpdatingRequest({UpdatingTarget::Thread, 1});
    ASSERT_EQ(client.sendTo(path, m.data(), m.size()), 0u);
    EXPECT_EQ(endpoint.ServePending([] { return 0; }), c.replies);
    EXPECT_EQ(repliesAt(client).size(), c.replies);
    EXPECT_EQ(seen, ::getuid());
    // The two sides must agree: a refusal is logged exactly when no reply was sent.
    EXPECT_EQ(log.text().find("refused a message") != std::string::npos, c.replies == 0);
  }
}

TEST_F(Doors, SecondStartActivatesTheFirstAndTheLockHoldsTheName) {
  InstanceClaim first;
  ASSERT_EQ(ClaimInstance(first), InstanceRole::First);
  ASSERT_TRUE(first.holdsLock());
  EXPECT_EQ(platform_test::readFile(first.paths().lockFile), std::string(kInstanceName) + "\n");

  // Before the first listens, a second start still leaves quietly.
  LogCapture log;
  // An flock belongs to the open file and not to the process, so a second claim made inside this
  // test process is turned away just as another process would be.
  InstanceClaim early;
  EXPECT_EQ(ClaimInstance(early), InstanceRole::Second);
  EXPECT_FALSE(early.holdsLock());

  ActivationEndpoint door;
  ASSERT_EQ(ActivationEndpoint::Open(door, first), 0u);
  struct stat st{};
  ASSERT_EQ(::stat(first.paths().activationSocket.c_str(), &st), 0);
  // No permission bit for group or others may be set on the socket file.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(door.TakeActivations(), 0u);  // the early start's post found nobody
  InstanceClaim second, third;
  EXPECT_EQ(ClaimInstance(second), InstanceRole::Second);
  EXPECT_EQ(ClaimInstance(third), InstanceRole::Second);
  // Both posts wait in the socket until the door is read, so one call reports 2.
  EXPECT_EQ(door.TakeActivations(), 2u);
  EXPECT_EQ(log.text(), "");  // second starts write nothing

  // Other datagrams on the activation door are no activation.
  platform::LocalDatagram client;
  ASSERT_EQ(platform::LocalDatagram::openClient(client), 0u);
  // One byte too many, one too few, the wrong case and a long run of letters: each must fail the
  // comparison with the whole message.
  for (const std::string& text : std::vector<std::string>{"ACTIVATEX", "ACTIVAT", "activate", std::string(200, 'A')})
    client.sendTo(first.paths().activationSocket, text.data(), text.size());
  EXPECT_EQ(door.TakeActivations(), 0u);

  // Only the lock holder may open the door; once released, another claim is first.
  ActivationEndpoint stray;
  // The second claim lost the race and holds no lock, so Open returns before it touches the first
  // instance's socket.
  EXPECT_EQ(ActivationEndpoint::Open(stray, second), platform::kErrorAccessDenied);
  first.release();
  InstanceClaim next;
  EXPECT_EQ(ClaimInstance(next), InstanceRole::First);
}

// Opening the door may replace a leftover socket at its path, but must refuse a regular file or a
// folder there and leave it in place.
TEST_F(Doors, DoorReplacesAStaleSocketButNothingElse) {
  InstanceClaim claim;
  ASSERT_EQ(ClaimInstance(claim), InstanceRole::First);
  const std::string path = claim.paths().activationSocket;
  {
    // A crashed instance leaves its socket file behind.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    // The structure is zeroed because memcpy brings no terminating NUL. The path has to be shorter
    // than sun_path, which the fixture's short runtime folder ensures.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  {
    // The inner scope destroys the door before the check that its file is gone.
    ActivationEndpoint door;
    ASSERT_EQ(ActivationEndpoint::Open(door, claim), 0u);
    EXPECT_EQ(SendActivate(path), 0u);
    EXPECT_EQ(door.TakeActivations(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // closing the door removes its file
  EXPECT_EQ(SendActivate(path), platform::kErrorFileNotFound);

  // The first round puts a file at the path, the second a folder. Each round removes its object at
  // the end, so the next starts with the path free.
  for (bool folder : {false, true}) {
    if (folder)
      std::filesystem::create_directory(path);
    else
      platform_test::writeFile(path, "not a socket");
    ActivationEndpoint door;
    EXPECT_EQ(ActivationEndpoint::Open(door, claim), platform::kErrorAccessDenied);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace kestrix
