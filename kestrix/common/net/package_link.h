// PackageLink: one long-lived connection to a café server for request/reply packages, kept
// across exchanges, opened when the owner asks and dropped after a transport failure. The reply
// goes into the link's own buffer and stays there until the next exchange.
//
// Contract:
//  - Connect(host): opens the connection (the link's port and connect time-out); true when it
//    is open. The owner calls it only while Connected() is false.
//  - Exchange(package, length): clears the reply buffer's header and runs SendAndReceivePackage
//    with the link's transport timing (its stop event included); returns what that returned. A
//    non-zero result drops the connection; Overflowed() then tells a reply that announced more
//    than the buffer holds (the transport leaves that header in the buffer) from a peer gone.
//  - Status(), Length(), Reply(): of the reply of the last exchange that returned 0; Length() is
//    the reply's total-length field, at least the 40-byte header.
//  - Close(): shuts the connection down both ways and closes it; the destructor does too.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrix/common/net/tcp_transport.h"

namespace kestrix {

class PackageLink {
 public:
  PackageLink(uint16_t port, int connectSeconds, TransportTiming transport, size_t capacity);
  ~PackageLink();
  PackageLink(const PackageLink&) = delete;
  PackageLink& operator=(const PackageLink&) = delete;

  bool Connected() const { return socket_ != kInvalidSocket; }
  bool Connect(std::string_view host);
  int Exchange(const void* package, size_t length);
  void Close();

  bool Overflowed() const;
  uint32_t Status() const;
  size_t Length() const;
  const uint8_t* Reply() const { return reply_.data(); }

 private:
  const uint16_t port_;
  const int connectSeconds_;
  const TransportTiming transport_;
  TcpSocket socket_ = kInvalidSocket;
  std::vector<uint8_t> reply_;
};

}  // namespace kestrix
