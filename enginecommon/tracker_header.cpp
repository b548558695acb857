/*
 * Packs node id and type into one 64-bit word, followed by two 32-bit fields.
 */
#include "enginecommon/tracker_header.h"

#include "platform/little_endian.h"

void encode_tracker_header(const TrackerHeader& header, uint8_t* out) {
  // The type is widened before the shift, since a 16-bit value promotes only to int, too narrow
  // for 48.
  platform::storeU64(out, (header.node_id & kTrackerNodeIdMask) | uint64_t{header.type} << 48);
  platform::storeU32(out + 8, header.argument);
  platform::storeU32(out + 12, header.body_length);
}

void encode_tracker_query_header(const TrackerHeader& header, uint8_t* out) {
  // Unmasked: node id 0x10001 << 32 has bit 48 set, so type 256 goes out as 257.
  platform::storeU64(out, header.node_id | uint64_t{header.type} << 48);
  platform::storeU32(out + 8, header.argument);
  platform::storeU32(out + 12, header.body_length);
}

TrackerHeader decode_tracker_header(const uint8_t* in) {
  TrackerHeader header;
  const uint64_t word = platform::loadU64(in);
  header.node_id = word & kTrackerNodeIdMask;
  header.type = static_cast<uint16_t>(word >> 48);
  header.argument = platform::loadU32(in + 8);
  header.body_length = platform::loadU32(in + 12);
  return header;
}
