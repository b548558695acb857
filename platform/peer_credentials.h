// Who is at the other end of a local (Unix-domain) socket, and who may talk to our endpoints.
//
// Contract:
//  - admitPeer(peer, own): the endpoint's own user and root may call; nobody else.
//  - peerUid(fd, uid): the user of a connected stream socket's peer (SO_PEERCRED); false when
//    the kernel does not say.
//  - Datagram endpoints learn the sender's user from the credentials the kernel attaches to
//    each datagram (SO_PASSCRED, local_datagram.h).
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <sys/types.h>

namespace platform {

bool admitPeer(uid_t peer, uid_t own);
bool peerUid(int fd, uid_t& uid);

}  // namespace platform
