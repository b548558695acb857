// Hostile bytes from a tracker's TCP connection: the reply reader takes them off a socket, and
// an accepted reply goes through every body reader the node uses (logon body with the peer
// groups, registration parameters, peer list). Nothing may read past the reply or size an
// allocation beyond it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "swarmelsrv/tracker/tracker_stream.h"
#include "swarmelsrv/tracker/tracker_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return 0;
  int bytes = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  ::shutdown(fds[1], SHUT_WR);

  swarmelsrv::TrackerStream s;
  s.fd = fds[0];
  s.waitMs = 0;
  s.waits = 1;
  std::vector<uint8_t> reply;
  const int rc = swarmelsrv::readTrackerReply(s, reply);
  ::close(fds[0]);
  ::close(fds[1]);
  if (rc != 0) return 0;
  if (reply.size() < kTrackerHeaderBytes) __builtin_trap();
  const auto h = swarmelsrv::decodeTrackerReply(reply.data());
  if (h.bodyLength > swarmelsrv::kTrackerMaxReplyBody || reply.size() != 16 + size_t{h.bodyLength}) __builtin_trap();
  const uint8_t* body = reply.data() + 16;
  if (auto groups = swarmelsrv::parseLogonBody(body, h.bodyLength)) {
    size_t pairs = 0;
    for (const auto& g : groups->groups) pairs += g.pairs.size();
    if (8 + 8 * groups->groups.size() + 8 * pairs > h.bodyLength) __builtin_trap();
    (void)swarmelsrv::peerGroupsIniText(*groups);
  }
  (void)swarmelsrv::readRegistrationParameters(body, h.bodyLength);
  const size_t entries = swarmelsrv::peerEntryCount(h.bodyLength);
  if (16 + entries * 32 > h.bodyLength && entries != 0) __builtin_trap();
  uint64_t sum = 0;
  for (size_t i = 0; i < entries; ++i) sum += swarmelsrv::peerEntryAt(body, i).node;
  return sum == 1 ? 1 : 0;
}
