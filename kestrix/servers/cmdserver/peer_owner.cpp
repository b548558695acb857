/*
 * Finds the user id that owns the other end of a local TCP connection by asking the kernel's
 * socket diagnostics over netlink. Both addresses of the connected socket are swapped to describe
 * the peer's socket, one request is sent, and the first matching answer supplies the id. Each
 * failure returns nullopt with an optional reason.
 */
#include "kestrix/servers/cmdserver/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrix {
namespace {

void Say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// Closes the netlink socket on each return path; the caller's own descriptor is never wrapped in
// it.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<uint32_t> PeerOwnerUid(int fd, std::string* why) {
  sockaddr_in local{}, peer{};
  socklen_t ll = sizeof local, pl = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || local.sin_family != AF_INET ||
      peer.sin_family != AF_INET) {
    Say(why, "not a connected IPv4 socket");
    return std::nullopt;
  }
  Fd nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.fd < 0) {
    Say(why, std::string("sock_diag socket: ") + std::strerror(errno));
    return std::nullopt;
  }
  // Bounds the receive below to one second, so a missing answer cannot block the caller for good.
  timeval tv{1, 0};
  ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // The far end's socket: its source is the peer's address, its destination ours.
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } request{};
  request.nlh.nlmsg_len = sizeof request;
  request.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.nlh.nlmsg_flags = NLM_F_REQUEST;
  request.nlh.nlmsg_seq = 1;
  request.req.sdiag_family = AF_INET;
  request.req.sdiag_protocol = IPPROTO_TCP;
  // All state bits set, so the TCP state does not narrow the lookup.
  request.req.idiag_states = ~0u;
  // Ports and addresses are already in network byte order, as the request expects, so nothing is
  // converted. For a client on port 50000 connected to 34567, the source is 50000 and the
  // destination 34567.
  request.req.id.idiag_sport = peer.sin_port;
  request.req.id.idiag_dport = local.sin_port;
  request.req.id.idiag_src[0] = peer.sin_addr.s_addr;
  request.req.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.req.id.idiag_if = 0;
  // No cookie is known for the peer's socket; this value tells the kernel not to compare one.
  request.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    Say(why, std::string("sock_diag send: ") + std::strerror(errno));
    return std::nullopt;
  }
  // Aligned because the bytes are read in place as nlmsghdr.
  alignas(nlmsghdr) char buffer[8192];
  const ssize_t received = ::recv(nl.fd, buffer, sizeof buffer, 0);
  if (received < 0) {
    Say(why, std::string("sock_diag receive: ") + std::strerror(errno));
    return std::nullopt;
  }
  size_t left = size_t(received);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // Netlink reports errors as negative errno values, hence the sign change before strerror.
      Say(why, std::string("peer socket not found: ") + std::strerror(-err->error));
      return std::nullopt;
    }
    // The length test makes sure a whole inet_diag_msg is present before its uid is read.
    if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return msg->idiag_uid;
    }
  }
  Say(why, "no answer from sock_diag");
  return std::nullopt;
}

}  // namespace kestrix
