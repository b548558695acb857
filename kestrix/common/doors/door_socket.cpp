/*
 * Binds a door's datagram socket and drains it in bounded passes. Each datagram goes through the
 * length check, then the sender check, and only then to the handler.
 */
#include "kestrix/common/doors/door_socket.h"

#include <unistd.h>

#include <algorithm>

#include "kestrix/common/log.h"
#include "platform/peer_credentials.h"
#include "platform/win_error.h"

namespace kestrix {

uint32_t DoorSocket::Bind(const std::string& path, DoorSocket& out) {
  if (const uint32_t rc = platform::LocalDatagram::bindAt(path, out.socket_)) return rc;
  out.path_ = path;
  // An admit rule set before Bind is kept; the default remembers the effective user at binding
  // time.
  if (!out.admit) out.admit = [own = ::geteuid()](uid_t peer) { return platform::admitPeer(peer, own); };
  return platform::kErrorSuccess;
}

size_t DoorSocket::Drain(const Handler& handle, size_t maxCount) {
  // One byte more than the door takes: a longer datagram shows as truncated and is dropped.
  const size_t limit = std::min(maxDatagram, kMaxLongDoorDatagram);
  // Sized for the longest door, since maxDatagram can change at run time; the min above keeps
  // limit + 1 within it.
  uint8_t buffer[kMaxLongDoorDatagram + 1];
  size_t count = 0;
  while (count < maxCount) {
    platform::Datagram d;
    const uint32_t rc = socket_.receive(buffer, limit + 1, d);
    if (rc == platform::kErrorNoMoreItems) break;
    if (rc != platform::kErrorSuccess) {
      kxlog()->error("{}: reading failed, error {}", path_, rc);
      break;
    }
    // Counted before the checks, so dropped datagrams use up maxCount too.
    ++count;
    if (d.truncated || d.size > limit) continue;
    if (!d.hasSenderUid || !admit(d.senderUid)) {
      kxlog()->warn("{}: refused a message of user {}", path_,
                    d.hasSenderUid ? std::to_string(d.senderUid) : std::string("(unknown)"));
      continue;
    }
    // The bytes lie in the shared buffer and the next read overwrites them, so a handler must copy
    // what it keeps.
    handle(buffer, d.size, d);
  }
  return count;
}

}  // namespace kestrix
