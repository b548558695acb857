// The two direct queries of a tracker: the folders and peers it knows (type 256), and the two
// counts it keeps for one folder (type 258). One TCP connection per query, no retry.
//
// Contract of query_tracker(host, service, request, wait_ms, counts):
//  1. counts = {0, 0}.
//  2. host and service are resolved for IPv4 as the name resolver takes them (a name or an
//     address; a port or a service name); a failure returns the resolver's error as a Winsock
//     code (11001 no such host, 10109 no such service, ...).
//  3. A TCP connection to the first address; it fails with the Winsock code of the socket
//     error (10061 refused, ...) or with 10060 when it is not made within wait_ms.
//  4. The request in one send: the 16-byte header (bytes 0-7 the node id OR type x 2^48, so
//     the bits of a tid of 65536 or more reach the type field; the argument; the body length)
//     and the body. Type 256: when the send does not take all 16
//     bytes, the send's own result (-1 on an error). Type 258: when it does not take all 32,
//     the socket error.
//  5. The reply (tracker_reply.h): one receive within wait_ms from the send; 258 when nothing
//     came, the Winsock code of a receive error; otherwise 0, with the counts filled when the
//     reply is accepted and left 0 when not (also when the tracker closed without a reply).
// Every failure and every reply that is not accepted writes a line to the library log.
//
// Thread-safety: no shared state besides the library log; any thread.
#pragma once

#include <cstdint>

#include "swarmelapi/swarmelapi.h"
#include "swarmelapi/tracker/tracker_reply.h"

namespace swarmelapi {

struct TrackerRequest {
  uint64_t node_id = 0;
  uint16_t type = 0;            // kTrackerTypeTotals or kTrackerTypeFolderPeers
  corvane_id folder_id{};       // sent as the body of type 258 only
};

int query_tracker(const char* host, const char* service, const TrackerRequest& request, uint32_t wait_ms,
                  TrackerCounts& counts);

}  // namespace swarmelapi
