/*
 * Judges local callers by user id alone: peerUid asks the kernel for it, and admitPeer compares
 * two ids.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>

namespace platform {

bool admitPeer(uid_t peer, uid_t own) { return peer == own || peer == 0; }

bool peerUid(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = cred.uid;
  return true;
}

}  // namespace platform
