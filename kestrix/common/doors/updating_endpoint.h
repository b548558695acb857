// UpdatingEndpoint: the door that tells other programs whether a game is being downloaded or
// updated (message 1135, updating_query.h), in place of the main window's answer to a posted
// window message.
//
// Contract:
//  - Open(out, path): binds the door at path (default: kUpdatingSocketFile in the runtime
//    folder, door_paths.h); the caller holds the instance lock.
//  - ServePending(runningCount): answers the pending requests (at most 64 per call): every
//    request of exactly 16 bytes (message 1135, target 0 or 1) from an admitted sender gets the
//    reply {1135, 0, runningCount() > 0 ? 1 : 0} sent to the sender's own address, never to an
//    address the request names: twice for the window target (the window answers a message
//    posted to it once when it sees it and once when it handles it), once for the thread
//    target. Other datagrams, and senders without an address, get nothing. Returns the number
//    of replies sent.
//  - fd() is readable while requests wait (for a socket notifier or poll).
//  - door().admit is the credential seam (door_socket.h).
//
// Thread-safety: one object belongs to one thread; runningCount is called on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kestrix/common/doors/door_socket.h"

namespace kestrix {

class UpdatingEndpoint {
 public:
  static uint32_t Open(UpdatingEndpoint& out, const std::string& path = {});

  int fd() const { return door_.fd(); }
  DoorSocket& door() { return door_; }
  size_t ServePending(const std::function<uint64_t()>& runningCount);

 private:
  DoorSocket door_;
};

}  // namespace kestrix
