// The reply of a tracker to the client library's two queries, in the 64-byte buffer that held
// the request (the bytes of the request that the reply did not overwrite stay in it).
//
// Contract:
//  - receive_tracker_reply(fd, buffer, wait_ms, received): one receive of up to 64 bytes from
//    the connected socket fd into buffer, once the socket is readable within wait_ms. Returns 0
//    when the receive came back (received = its bytes; 0 when the tracker closed without a
//    reply), kWaitTimeout (258) when nothing arrived within wait_ms, or the Winsock code of a
//    receive error. A reply is what that one receive holds: a reply split over several
//    segments, or one whose length field claims more than was sent, is judged as it stands
//    (and fails the length test) instead of being waited for.
//  - accept_tracker_reply(type, buffer, received, counts): a reply is accepted when its body
//    length + 16 equals the bytes received and, for type 258, the body has at least 24 bytes.
//    Accepted: the counts from bytes 16/20 (type 256: folders, peers) or 32/36 (type 258:
//    the tracker's two counts of the folder); not accepted: false, counts untouched.
//
// Thread-safety: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swarmelapi {

inline constexpr size_t kTrackerBufferBytes = 64;

struct TrackerCounts {
  uint32_t first = 0;
  uint32_t second = 0;
};

int receive_tracker_reply(int fd, uint8_t* buffer, uint32_t wait_ms, size_t& received);
bool accept_tracker_reply(uint16_t type, const uint8_t* buffer, size_t received, TrackerCounts& counts);

}  // namespace swarmelapi
