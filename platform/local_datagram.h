// LocalDatagram: a Unix-domain datagram socket for the small posted messages that cross between
// the processes of one user, in place of window messages posted to another program.
//
// Contract:
//  - bindAt(path, out): a socket bound at path (a socket address holds at most 107 bytes: 206
//    beyond). A socket file left at path by an ended process is replaced; anything else there
//    (a file, a folder, a link) is refused with 5 and left alone. The caller holds whatever
//    lock makes the path its own (two live binders would steal each other's address). The
//    socket file gets mode 0600; the socket takes the senders' credentials (SO_PASSCRED).
//    Destroying the object removes the socket file, when it still is the one bound here.
//  - openClient(out): an unnamed socket with an address of its own (an autobound abstract
//    name), so that an endpoint can answer it; openClient(out, false) leaves it without any
//    address (its datagrams cannot be answered).
//  - Every descriptor is non-blocking and close-on-exec.
//  - receive(buffer, capacity, d): takes one pending datagram and never waits; 0 with d filled,
//    kErrorNoMoreItems (259) when none is pending, else a Win32 code. At most capacity bytes
//    are kept; d.truncated tells that the datagram was longer (d.size is the kept part).
//    d.senderUid is the user the kernel vouches for (hasSenderUid false when it did not say);
//    d.from is the sender's own address as the kernel knows it (answerable() is false for a
//    sender without an address).
//  - sendTo(path, ...) / reply(d, ...): one datagram to the socket at path, or back to the
//    sender of d; 0, or 2 when no socket is bound at path (nobody listens), 206 when the path
//    does not fit, 87 for a sender without an address, else a Win32 code. Never waits: a full
//    receiver queue gives 111.
//  - waitReadable(timeoutMs): 0 once a datagram is pending, kWaitTimeout (258) when none came
//    in time (kInfinite waits for ever).
//
// Thread-safety: one object belongs to one thread at a time (like any descriptor); different
// objects may be used from any threads.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct Datagram {
  size_t size = 0;
  bool truncated = false;
  bool hasSenderUid = false;
  uid_t senderUid = 0;
  sockaddr_un from{};
  socklen_t fromLength = 0;
  bool answerable() const { return fromLength > sizeof(sa_family_t); }
};

class LocalDatagram {
 public:
  LocalDatagram() = default;
  ~LocalDatagram() { close(); }
  LocalDatagram(LocalDatagram&& other) noexcept;
  LocalDatagram& operator=(LocalDatagram&& other) noexcept;
  LocalDatagram(const LocalDatagram&) = delete;
  LocalDatagram& operator=(const LocalDatagram&) = delete;

  static uint32_t bindAt(const std::string& path, LocalDatagram& out);
  static uint32_t openClient(LocalDatagram& out, bool withAddress = true);

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void close();

  uint32_t receive(void* buffer, size_t capacity, Datagram& d) const;
  uint32_t sendTo(const std::string& path, const void* data, size_t size) const;
  uint32_t reply(const Datagram& to, const void* data, size_t size) const;
  uint32_t waitReadable(uint32_t timeoutMs) const;

 private:
  uint32_t sendToAddress(const sockaddr_un& address, socklen_t length, const void* data, size_t size) const;
  int fd_ = -1;
  std::string boundPath_;
  dev_t boundDev_ = 0;
  ino_t boundIno_ = 0;
};

}  // namespace platform
