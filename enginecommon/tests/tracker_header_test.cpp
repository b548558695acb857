#include "enginecommon/tracker_header.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Bytes = std::array<uint8_t, kTrackerHeaderBytes>;

struct Case {
  const char* name;
  TrackerHeader header;
  Bytes bytes;
};

// Byte images written out by hand from the field layout, so that a shift or an order mistake
// shared by encode and decode still shows.
TEST(TrackerHeader, FieldsLandAtTheirBytes) {
  const std::vector<Case> cases = {
      {"totals query of node 2^32+2",
       {(uint64_t{1} << 32) | 2, kTrackerTypeTotals, 0, 0},
       {0x02, 0, 0, 0, 0x01, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"folder peers query",
       {0x0000BEEF12345678, kTrackerTypeFolderPeers, 1, 16},
       {0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0x02, 0x01, 1, 0, 0, 0, 16, 0, 0, 0}},
      {"every field at its maximum",
       {kTrackerNodeIdMask, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"argument and length keep their order",
       {0, 0, 0x04030201, 0x08070605},
       {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    Bytes out{};
    out.fill(0xCC);
    encode_tracker_header(c.header, out.data());
    EXPECT_EQ(out, c.bytes) << c.name;
    TrackerHeader back = decode_tracker_header(c.bytes.data());
    EXPECT_EQ(back.node_id, c.header.node_id) << c.name;
    EXPECT_EQ(back.type, c.header.type) << c.name;
    EXPECT_EQ(back.argument, c.header.argument) << c.name;
    EXPECT_EQ(back.body_length, c.header.body_length) << c.name;
  }
}

// A node id wider than 48 bits must not change the message type on the wire.
TEST(TrackerHeader, NodeIdAbove48BitsDoesNotReachTheType) {
  Bytes out{};
  encode_tracker_header({0xFFFF000000000007, kTrackerTypeTotals, 0, 0}, out.data());
  TrackerHeader back = decode_tracker_header(out.data());
  EXPECT_EQ(back.type, kTrackerTypeTotals);
  EXPECT_EQ(back.node_id, 7u);
}

}  // namespace
