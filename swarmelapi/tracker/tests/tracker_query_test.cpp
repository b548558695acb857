/*
 * Runs query_tracker over loopback against a scripted fake tracker and checks the result code, the
 * two counts, the time taken and the request bytes the tracker saw. A table of scripts covers
 * accepted, refused, split, missing and reset replies; two further tests cover connections that
 * cannot be made. Each table row gets its own tracker, so no request carries over from one row to
 * the next.
 */
#include "swarmelapi/tracker/tracker_query.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "enginecommon/tracker_header.h"
#include "testing/fake-tracker/fake_tracker.h"

namespace swarmelapi {
namespace {

constexpr uint64_t kNode = (uint64_t{1} << 32) | 2;  // tid 1, pas 2
// Type 256 puts 0x0100 at bit 48, and bit 16 of this tid lands on bit 48 too, so the type field
// becomes 0x0101, which is 257.
constexpr uint64_t kLargeTidNode = (uint64_t{0x10003} << 32) | 2;  // tid 65539, pas 2
constexpr uint32_t kShortWaitMs = 300;

// Bytes 0xA0 to 0xAF, all different so that a shifted or reversed copy shows. id_hex in the table
// test spells the same bytes and must change with them.
corvane_id folder_id() {
  corvane_id id{};
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return id;
}

TrackerRequest request(uint16_t type, uint64_t node = kNode) {
  TrackerRequest r;
  r.node_id = node;
  r.type = type;
  if (type == kTrackerTypeFolderPeers) r.folder_id = folder_id();
  return r;
}

std::vector<uint8_t> hex(const std::string& text) { return fakes::parseHex(text).value(); }

// A loopback port that nothing listens on.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so bind picks a free port and getsockname writes it back into sa. The socket
  // never listens, so a connect to that port is refused.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// One row: the script the tracker plays, and what query_tracker must return and leave in counts.
// node stands last with a default so that rows can omit it.
struct Case {
  const char* name;
  uint16_t type;
  fakes::TrackerScript script;
  uint32_t wait_ms;
  int result;
  TrackerCounts counts;
  uint64_t node = kNode;
};

// The totals and the folder's counts differ, so reading the wrong pair for a type fails the row.
fakes::TrackerScript counts_script() {
  fakes::TrackerScript s;
  s.folders = 1234;
  s.peers = 0x12345678;
  s.folderFirst = 17;
  s.folderSecond = 0x9ABCDEF0;
  return s;
}

fakes::TrackerScript with(fakes::TrackerScript s, void (*change)(fakes::TrackerScript&)) {
  change(s);
  return s;
}

TEST(TrackerQuery, RepliesOfTheFakeTracker) {
  const std::string id_hex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  const std::vector<Case> cases = {
      {"type 256, 24 bytes, body 8", kTrackerTypeTotals, counts_script(), 30000, 0, {1234, 0x12345678}},
      {"type 258, 40 bytes, body 24", kTrackerTypeFolderPeers, counts_script(), 30000, 0, {17, 0x9ABCDEF0}},
      {"type 258, 40 bytes, body 16", kTrackerTypeFolderPeers,
       with(counts_script(),
            [](fakes::TrackerScript& s) {
              // The length field says 16, so 32 bytes are expected but 40 arrive: the reply is
              // refused and its 5 and 6 never reach counts.
              s.rawReply = fakes::parseHex("00000000000002010100000010000000a0a1a2a3a4a5a6a7a8a9aaabacadaeaf0500000006000000");
            }),
       30000, 0, {0, 0}},
      {"type 258, 32 bytes, body 16 (too short a body)", kTrackerTypeFolderPeers,
       with(counts_script(),
            [](fakes::TrackerScript& s) {
              // Here the length agrees, 16 + 16 = 32, and the reply fails only on the 24-byte
              // minimum body of type 258.
              s.rawReply = fakes::parseHex("00000000000002010100000010000000a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
            }),
       30000, 0, {0, 0}},
      {"type 256, reply longer than 64 bytes", kTrackerTypeTotals,
       with(counts_script(),
            [](fakes::TrackerScript& s) {
              // One receive takes at most 64 of these 80 bytes, while the header announces 16 + 64
              // = 80, so the sizes disagree.
              std::vector<uint8_t> r(80, 0x11);
              r[12] = 64, r[13] = r[14] = r[15] = 0;
              s.rawReply = r;
            }),
       30000, 0, {0, 0}},
      {"type 256, body of 48 fills the buffer", kTrackerTypeTotals,
       with(counts_script(),
            [](fakes::TrackerScript& s) {
              // The largest reply that can be accepted: 16 + 48 = 64. The counts are the
              // little-endian words at bytes 16 and 20.
              std::vector<uint8_t> r(64, 0);
              r[12] = 48, r[16] = 3, r[20] = 4;
              s.rawReply = r;
            }),
       30000, 0, {3, 4}},
      // One receive: the second half of a split reply is not waited for.
      {"type 256 split", kTrackerTypeTotals, with(counts_script(), [](fakes::TrackerScript& s) { s.split = true; }),
       30000, 0, {0, 0}},
      {"type 258 split", kTrackerTypeFolderPeers,
       with(counts_script(), [](fakes::TrackerScript& s) { s.split = true; }), 30000, 0, {0, 0}},
      // A length field claiming more than was sent, on a connection the tracker keeps open.
      {"type 256, body length 40 with 8 bytes sent", kTrackerTypeTotals,
       with(counts_script(),
            [](fakes::TrackerScript& s) {
              // 0x28 is 40, so 56 bytes are announced against 24 received, and the 3 and 4 in the
              // body are not used.
              s.rawReply = fakes::parseHex("000000000000000100000000280000000300000004000000");
            }),
       30000, 0, {0, 0}},
      // The type field reads 257 on the wire, which the fake answers as an unknown type: an
      // empty reply, accepted with both counts 0.
      {"type 256 for a tid of 65536 or more", kTrackerTypeTotals, counts_script(), 30000, 0, {0, 0}, kLargeTidNode},
      {"silent", kTrackerTypeTotals,
       with(counts_script(), [](fakes::TrackerScript& s) { s.mode = fakes::TrackerMode::Silent; }), kShortWaitMs,
       258, {0, 0}},
      {"closed without a reply", kTrackerTypeFolderPeers,
       with(counts_script(), [](fakes::TrackerScript& s) { s.mode = fakes::TrackerMode::Close; }), 30000, 0,
       {0, 0}},
      {"reset", kTrackerTypeTotals,
       with(counts_script(), [](fakes::TrackerScript& s) { s.mode = fakes::TrackerMode::Reset; }), 30000, 10054,
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeTracker tracker("127.0.0.1", 0, c.script);
    const std::string port = std::to_string(tracker.port());
    // No row expects 99, so zeros in counts show that query_tracker reset them.
    TrackerCounts counts{99, 99};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(query_tracker("127.0.0.1", port.c_str(), request(c.type, c.node), c.wait_ms, counts), c.result);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(counts.first, c.counts.first);
    EXPECT_EQ(counts.second, c.counts.second);
    // Only a tracker that sends nothing costs the wait; every reply is judged as it arrives.
    if (c.result != 258) {
      // Far below the 30000 ms wait, so a query that sat out its wait fails here.
      EXPECT_LT(took, std::chrono::seconds(2));
    }

    // The request as the tracker got it: bytes 0-7 the node id OR type x 2^48 (a tid above
    // 65535 reaches the type field), argument 0 or 1, body length 0 or 16, then the folder's id.
    ASSERT_TRUE(tracker.waitForRequests(1, 5000));
    const std::vector<uint8_t> sent = tracker.requests()[0].bytes;
    if (c.node == kLargeTidNode)
      EXPECT_EQ(sent, hex("02000000030001010000000000000000"));
    else if (c.type == kTrackerTypeTotals)
      EXPECT_EQ(sent, hex("02000000010000010000000000000000"));
    else
      EXPECT_EQ(sent, hex("02000000010002010100000010000000" + id_hex));
  }
}

TEST(TrackerQuery, ConnectionFailures) {
  TrackerCounts counts{99, 99};
  const std::string refused = std::to_string(closed_port());
  EXPECT_EQ(query_tracker("127.0.0.1", refused.c_str(), request(kTrackerTypeTotals), kShortWaitMs, counts), 10061);
  EXPECT_EQ(counts.first, 0u);
  EXPECT_EQ(counts.second, 0u);
  // The service name already fails in resolution, before a socket is opened.
  EXPECT_EQ(query_tracker("127.0.0.1", "no-such-service-name", request(kTrackerTypeTotals), kShortWaitMs, counts),
            10109);
}

// A listener whose accept queue is full drops new connection requests: the connect is bounded
// by the wait instead of the kernel's two minutes.
TEST(TrackerQuery, ConnectBoundedByTheWait) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof sa;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, since a filler that finds the queue full would otherwise hang in connect. The
    // fillers stay open until the query is done, to keep the queue occupied.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(fd);
  }
  ::usleep(100 * 1000);
  const std::string port = std::to_string(ntohs(sa.sin_port));
  TrackerCounts counts;
  EXPECT_EQ(query_tracker("127.0.0.1", port.c_str(), request(kTrackerTypeTotals), kShortWaitMs, counts), 10060);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

}  // namespace
}  // namespace swarmelapi
