/*
 * Runs request/reply exchanges over one kept socket, with the reply held in a buffer that the
 * accessors decode on demand.
 */
#include "kestrix/common/net/package_link.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kestrix/common/net/pkg_header.h"

namespace kestrix {

// The capacity must be at least 40, since Exchange() clears that many bytes.
PackageLink::PackageLink(uint16_t port, int connectSeconds, TransportTiming transport, size_t capacity)
    : port_(port), connectSeconds_(connectSeconds), transport_(std::move(transport)), reply_(capacity) {}

PackageLink::~PackageLink() { Close(); }

bool PackageLink::Connect(std::string_view host) {
  socket_ = ConnectTcp(host, port_, connectSeconds_);
  return Connected();
}

int PackageLink::Exchange(const void* package, size_t length) {
  // Wipes the previous reply's length and status, so a transport that fails before a header
  // arrives does not leave Overflowed() judging an old one.
  std::memset(reply_.data(), 0, kPkgHeaderSize);
  const int rc = SendAndReceivePackage(socket_, package, int(length), reply_.data(), int(reply_.size()), transport_);
  if (rc != 0) CloseTcp(socket_);
  return rc;
}

void PackageLink::Close() {
  if (Connected()) CloseTcp(socket_);
}

bool PackageLink::Overflowed() const { return loadU32(reply_.data() + kPkgOffLength) > reply_.size(); }

uint32_t PackageLink::Status() const { return loadU32(reply_.data() + kPkgOffStatus); }

size_t PackageLink::Length() const {
  // A length field below 40, such as the cleared 0, counts as 40.
  return std::max<size_t>(kPkgHeaderSize, loadU32(reply_.data() + kPkgOffLength));
}

}  // namespace kestrix
