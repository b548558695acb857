// The owner of the other end of a local TCP connection, as the kernel's socket table tells it
// (NETLINK_SOCK_DIAG): TCP carries no credentials, but for a client on this PC the kernel knows
// which user holds the client's socket.
//
// Contract:
//  - PeerOwnerUid(fd): the uid that owns the socket at the far end of the connected IPv4 TCP
//    socket fd, found by its exact address pair; std::nullopt when fd is no IPv4 TCP socket,
//    the far end is not on this machine's stack, or the lookup fails (the reason goes to `why`).
//    The uid is the one seen from this process's user namespace.
//
// Thread-safety: reentrant (one short-lived netlink socket per call).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrix {

std::optional<uint32_t> PeerOwnerUid(int fd, std::string* why = nullptr);

}  // namespace kestrix
