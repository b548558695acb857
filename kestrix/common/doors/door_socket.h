// DoorSocket: the datagram socket behind each door of a running kestrix. It reads what other
// processes post, bounded, and lets through only what its user or root sent.
//
// Contract:
//  - Bind(path, out): binds the socket (platform::LocalDatagram::bindAt: a stale socket file is
//    replaced, so the caller must own the path, say by holding the instance lock).
//  - Drain(handle, maxCount): reads the pending datagrams, at most maxCount of them (so a flood
//    cannot hold the UI thread), never waiting. A datagram longer than kMaxDoorDatagram bytes,
//    or one whose sender the kernel does not name or `admit` refuses, is dropped (a refused
//    sender is logged); handle(bytes, size, datagram) gets every other one. Returns the
//    number read, dropped ones included.
//  - admit is the credential rule; by default the door's own user and root
//    (platform::admitPeer). Tests replace it to play other users.
//  - maxDatagram is the longest datagram the door reads (kMaxDoorDatagram unless its owner
//    takes longer requests, at most kMaxLongDoorDatagram).
//  - The socket file goes when the object does.
//
// Thread-safety: one object belongs to one thread (the UI thread in the program).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/local_datagram.h"

namespace kestrix {

inline constexpr size_t kMaxDoorDatagram = 64;
inline constexpr size_t kMaxLongDoorDatagram = 4200;

class DoorSocket {
 public:
  using Handler = std::function<void(const uint8_t* data, size_t size, const platform::Datagram& from)>;

  static uint32_t Bind(const std::string& path, DoorSocket& out);

  int fd() const { return socket_.fd(); }
  const platform::LocalDatagram& socket() const { return socket_; }
  size_t Drain(const Handler& handle, size_t maxCount = 64);

  std::function<bool(uid_t)> admit;
  size_t maxDatagram = kMaxDoorDatagram;

 private:
  platform::LocalDatagram socket_;
  std::string path_;
};

}  // namespace kestrix
