/*
 * Takes a tracker's reply in one receive under a deadline, then decides from its length field
 * whether to read two counts out of it. A connection closed without data gives size 0, which the
 * size check refuses.
 */
#include "swarmelapi/tracker/tracker_reply.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "enginecommon/tracker_header.h"
#include "platform/little_endian.h"
#include "platform/win_error.h"

namespace swarmelapi {

namespace {

constexpr size_t kMinFolderPeersBody = 24;

}  // namespace

int receive_tracker_reply(int fd, uint8_t* buffer, uint32_t wait_ms, size_t& received) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  received = 0;
  for (;;) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of giving up early. A passed deadline is
    // clamped to 0, because a negative poll time-out waits without limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return static_cast<int>(platform::errnoToWinsock(errno));
    if (ready == 0) return static_cast<int>(platform::kWaitTimeout);
    const ssize_t n = ::recv(fd, buffer, kTrackerBufferBytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return static_cast<int>(platform::errnoToWinsock(errno));
    received = static_cast<size_t>(n);
    return 0;
  }
}

bool accept_tracker_reply(uint16_t type, const uint8_t* buffer, size_t received, TrackerCounts& counts) {
  // 64 bits keep the sum below from wrapping: 0xFFFFFFF0 + 16 would be 0 in 32 bits and match an
  // empty receive.
  const uint64_t body = decode_tracker_header(buffer).body_length;
  if (body + kTrackerHeaderBytes != received) return false;
  if (type == kTrackerTypeTotals) {
    counts.first = platform::loadU32(buffer + 16);
    counts.second = platform::loadU32(buffer + 20);
    return true;
  }
  // The counts follow 16 bytes of body, at 16 + 16 = 32 and at 36, so the body needs 16 + 8 = 24
  // bytes.
  if (body < kMinFolderPeersBody) return false;
  counts.first = platform::loadU32(buffer + 32);
  counts.second = platform::loadU32(buffer + 36);
  return true;
}

}  // namespace swarmelapi
