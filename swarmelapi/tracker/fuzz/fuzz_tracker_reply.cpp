// libFuzzer target: a tracker's reply as it arrives on the query's connection. Byte 0 picks the
// query (even: type 256, odd: type 258); the rest is what the tracker sends before it closes.
// The reply is read into the buffer that held the request, as a query does, and judged.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "enginecommon/tracker_header.h"
#include "swarmelapi/tracker/tracker_reply.h"

using namespace swarmelapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1024) return 0;
  const uint16_t type = (data[0] & 1) ? kTrackerTypeFolderPeers : kTrackerTypeTotals;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  if (::send(pair[1], data + 1, size - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(size - 1)) __builtin_trap();
  ::close(pair[1]);

  uint8_t buffer[kTrackerBufferBytes] = {};
  const uint32_t body = type == kTrackerTypeFolderPeers ? 16 : 0;
  encode_tracker_header({7, type, body ? 1u : 0u, body}, buffer);
  std::memset(buffer + kTrackerHeaderBytes, 0xA5, body);
  size_t received = 0;
  const int result = receive_tracker_reply(pair[0], buffer, 1000, received);
  ::close(pair[0]);
  if (result != 0 || received > kTrackerBufferBytes || received > size - 1) __builtin_trap();
  if (std::memcmp(buffer, data + 1, received) != 0) __builtin_trap();

  TrackerCounts counts;
  if (accept_tracker_reply(type, buffer, received, counts) &&
      uint64_t{decode_tracker_header(buffer).body_length} + kTrackerHeaderBytes != received)
    __builtin_trap();
  return 0;
}
