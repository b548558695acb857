// A connector that sends the connection library's 20-byte hello and nothing after it: what a
// host that only holds an engine's upload slots does.
//
//  - helloOnly(bind, to, port, node, fd): connects from bind to to:port (both network order;
//    bind 0: any), sends the hello for virtual port 23107 with kind 1, reads the 8-byte answer.
//    Returns its status (0 accepted, 1 refused, 2 no listener) and, when accepted, the open
//    socket in fd (the caller closes it); -1 when there was no answer (fd -1).
//  - closedByPeer(fd, waitMs): true once the other side has ended the connection (a read sees
//    the end), waiting at most waitMs.
//
// Thread-safety: plain functions on the caller's sockets.
#pragma once

#include <cstdint>

namespace fakepeer {

int helloOnly(uint32_t bind, uint32_t to, uint16_t port, uint64_t node, int& fd);
bool closedByPeer(int fd, int waitMs);

}  // namespace fakepeer
