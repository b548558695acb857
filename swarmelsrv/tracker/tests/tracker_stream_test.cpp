// The reply reader over a socket pair: what each way of ending or shaping a reply yields, and
// that a wake-up ends a wait at once.
#include "swarmelsrv/tracker/tracker_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/little_endian.h"
#include "swarmelsrv/tracker/tracker_inbox.h"
#include "swarmelsrv/tracker/tracker_wire.h"

namespace swarmelsrv {
namespace {

// Builds only the 16 header bytes, with the type at offset 6 and the announced body length at
// offset 12. The caller appends the body itself, so a case can announce more bytes than it sends.
std::vector<uint8_t> header(uint16_t type, uint32_t bodyLength) {
  std::vector<uint8_t> h(16, 0);
  h[0] = 127, h[3] = 1;
  platform::storeU16(h.data() + 6, type);
  platform::storeU32(h.data() + 12, bodyLength);
  return h;
}

// Owns both ends of a non-blocking socket pair and closes them on destruction. The thread from
// write() uses this object, so it must be joined before the Pair goes away.
struct Pair {
  int node = -1, tracker = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    node = fds[0];
    tracker = fds[1];
    int size = 1 << 20;
    ::setsockopt(tracker, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(node, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Pair() {
    if (node >= 0) ::close(node);
    if (tracker >= 0) ::close(tracker);
  }
  // Writes from a thread, so large replies need not fit the socket buffer.
  std::thread write(std::vector<uint8_t> bytes, bool closeAfter) {
    return std::thread([this, bytes = std::move(bytes), closeAfter] {
      size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t n = ::send(tracker, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) at += size_t(n);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Ends only the sending direction: the reader still gets what is buffered and then sees end
      // of stream, while the descriptor stays open for the destructor.
      if (closeAfter) ::shutdown(tracker, SHUT_WR);
    });
  }
};

TEST(TrackerReplyReader, ResultsByShapeOfTheReply) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    size_t kept;  // bytes in the buffer on success
    bool closed = false;
  };
  // 65157 is the largest body accepted. The case with 65158 sends a header alone and still expects
  // the length error rather than the closed one, so the length must be judged before the body is
  // read.
  std::vector<uint8_t> largest = header(3, 65157);
  largest.resize(16 + 65157, 0x5A);
  std::vector<uint8_t> cutBody = header(3, 100);
  cutBody.resize(16 + 40);
  std::vector<uint8_t> refusal = header(127, 3);
  refusal.resize(19, 1);
  const std::vector<Case> cases = {
      {"empty body", header(0, 0), 0, 16},
      {"largest body", largest, 0, 16 + 65157},
      {"body one byte too long", header(3, 65158), kTrackerErrBodyTooLong, 0},
      {"closed before the header: an empty reply", {}, 0, 16, true},
      {"closed inside the header", std::vector<uint8_t>(5, 0), kTrackerErrShortHeader, 0},
      {"closed inside the body", cutBody, kTrackerErrClosed, 0},
      {"refusal", refusal, kTrackerRefusal, 0},
  };
  for (const Case& c : cases) {
    Pair p;
    std::thread writer = p.write(c.bytes, true);
    TrackerStream s;
    s.fd = p.node;
    s.waitMs = 2000;
    s.waits = 2;
    // Stale bytes make a leftover visible: the empty reply must come out as exactly 16 zeros, not
    // 40 bytes or 0xEE.
    std::vector<uint8_t> buffer(40, 0xEE);  // what an earlier reply left
    // Starts as the opposite of the expected value, so the check passes only if the reader sets
    // the flag itself.
    bool closed = !c.closed;
    EXPECT_EQ(readTrackerReply(s, buffer, &closed), c.result) << c.name;
    EXPECT_EQ(closed, c.closed) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(buffer.size(), c.kept) << c.name;
    }
    if (c.closed) {
      EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0)) << c.name;
    }
    writer.join();
  }
}

TEST(TrackerReplyReader, WaitsRunOutWith258AndAWakeUpEndsThem) {
  Pair p;
  TrackerInbox inbox;
  TrackerStream s;
  s.fd = p.node;
  s.inboxFd = inbox.fd();
  s.waitMs = 10;
  s.waits = 3;
  int alerts = 0;
  std::atomic<bool> keepRunning{true};
  // The return value tells the reader whether to go on waiting. The flag is atomic because the
  // poster thread clears it.
  s.alerted = [&] {
    std::deque<TrackerNotification> drained;
    inbox.drain(drained);
    ++alerts;
    return keepRunning.load();
  };
  std::vector<uint8_t> buffer;
  EXPECT_EQ(readTrackerReply(s, buffer), kTrackerWaitTimeout);

  // A notification during a wait is taken in and the wait goes on; a stop ends it.
  s.waitMs = 60000;
  std::thread poster([&] {
    inbox.post({kNotifyComplete, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Cleared before the wake-up, so the callback which that wake-up triggers already sees the
    // stop.
    keepRunning = false;
    inbox.wake();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(readTrackerReply(s, buffer), kTrackerStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // At least one, not two: the post and the wake-up may be taken in by a single callback.
  EXPECT_GE(alerts, 1);
  poster.join();
}

}  // namespace
}  // namespace swarmelsrv
