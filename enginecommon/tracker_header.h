// The 16-byte header in front of every message between an engine (the transfer service or the
// client library) and a tracker. Little-endian:
//   bytes 0-5   the sender's node id (its low 48 bits)
//   bytes 6-7   the message type
//   bytes 8-11  an argument whose meaning depends on the type
//   bytes 12-15 the length of the body that follows the header
//
// Contract:
//  - encode_tracker_header writes exactly kTrackerHeaderBytes bytes. Node id bits above 48 are
//    not sent: they would land in the type field and turn the message into another one. The
//    transfer service's messages use this form.
//  - encode_tracker_query_header is the client library's form of the same 16 bytes: bytes 0-7
//    are the whole node id OR type x 2^48, so the bits of a node id above 47 (a tid of 65536 or
//    more) are OR-ed into the type field, as the trackers know the library's queries.
//  - decode_tracker_header reads exactly kTrackerHeaderBytes bytes; it never fails (every
//    bit pattern is some header). Checking the type and the body length against what the
//    caller expects is the caller's job.
//
// Thread-safety: pure functions on caller-owned memory.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kTrackerHeaderBytes = 16;
inline constexpr uint64_t kTrackerNodeIdMask = (uint64_t{1} << 48) - 1;

// Message types of the tracker protocol that this code base sends.
inline constexpr uint16_t kTrackerTypeTotals = 256;       // folders and peers the tracker knows
inline constexpr uint16_t kTrackerTypeFolderPeers = 258;  // peers of one folder

struct TrackerHeader {
  uint64_t node_id = 0;  // low 48 bits
  uint16_t type = 0;
  uint32_t argument = 0;
  uint32_t body_length = 0;
};

void encode_tracker_header(const TrackerHeader& header, uint8_t* out);
void encode_tracker_query_header(const TrackerHeader& header, uint8_t* out);
TrackerHeader decode_tracker_header(const uint8_t* in);
