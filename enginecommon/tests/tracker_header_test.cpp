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

// The client library's queries OR the whole node id with the type: bits above 47 reach bytes
// 6-7, and a node id of 48 bits or less gives the same bytes as the service's form.
TEST(TrackerHeader, QueryFormOrsTheWholeNodeIdWithTheType) {
  struct Case {
    uint64_t node;
    uint16_t type;
    uint16_t wireType;
  };
  const Case cases[] = {
      {(uint64_t{0xFFFF} << 32) | 2, kTrackerTypeTotals, 256},        // tid 65535: unchanged
      {(uint64_t{0x10001} << 32) | 2, kTrackerTypeTotals, 257},       // tid 65537: bit 48 set
      {(uint64_t{0x30000} << 32) | 9, kTrackerTypeFolderPeers, 0x0103},  // tid 196608: bits 48-49
  };
  for (const Case& c : cases) {
    Bytes query{}, service{};
    encode_tracker_query_header({c.node, c.type, 1, 16}, query.data());
    encode_tracker_header({c.node, c.type, 1, 16}, service.data());
    const TrackerHeader back = decode_tracker_header(query.data());
    EXPECT_EQ(back.type, c.wireType) << c.node;
    EXPECT_EQ(back.node_id, c.node & kTrackerNodeIdMask);
    EXPECT_EQ(back.argument, 1u);
    EXPECT_EQ(back.body_length, 16u);
    EXPECT_EQ(query == service, c.wireType == c.type) << c.node;
  }
}

}  // namespace
