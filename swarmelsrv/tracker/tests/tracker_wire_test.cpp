// Golden bytes of every request, typed from the protocol's tables (not produced by the encoder),
// and the readers' edge cases.
#include "swarmelsrv/tracker/tracker_wire.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace swarmelsrv {
namespace {

// Spaces are only for grouping and are dropped, then each pair of digits becomes one byte. An odd
// last digit is ignored, and stoi throws on a pair that does not start with a hex digit.
std::vector<uint8_t> hex(std::string text) {
  std::string clean;
  for (char c : text)
    if (c != ' ') clean += c;
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < clean.size(); i += 2) out.push_back(uint8_t(std::stoi(clean.substr(i, 2), nullptr, 16)));
  return out;
}

ContentId id(uint8_t first) {
  ContentId c;
  for (int i = 0; i < 16; ++i) c[i] = uint8_t(first + i);
  return c;
}

// Uses only the low 48 bits, the part of a node id that fits into bytes 0 to 5 of a request.
constexpr uint64_t kNode = 0x0000BEEF12345678ull;

TEST(TrackerWire, RequestsMatchTheTables) {
  const ContentId a = id(0x10);
  std::vector<uint8_t> two(a.begin(), a.end());
  const ContentId b = id(0x20);
  two.insert(two.end(), b.begin(), b.end());
  struct Case {
    const char* name;
    uint16_t type;
    uint32_t argument;
    std::vector<uint8_t> body;
    std::string golden;
  };
  // Numbers are little-endian: 260425 is 0x0003F949 and appears as 49f90300. Body lengths count
  // bytes, so two ids give 0x20.
  const std::vector<Case> cases = {
      // node id bytes 0-5, type 6-7, argument 8-11, body length 12-15
      {"logon, peer-groups version 260425", 0, 260425, {}, "785634 12efbe 0000 49f90300 00000000"},
      {"complete, two ids", 3, 1, two,
       "785634 12efbe 0300 01000000 20000000 101112131415161718191a1b1c1d1e1f 202122232425262728292a2b2c2d2e2f"},
      {"fetching, plain form", 3, 0, {a.begin(), a.end()},
       "785634 12efbe 0300 00000000 10000000 101112131415161718191a1b1c1d1e1f"},
      {"fetching towards a seed entry, count 2", 4, 2, {a.begin(), a.end()},
       "785634 12efbe 0400 02000000 10000000 101112131415161718191a1b1c1d1e1f"},
      {"fetching towards another entry", 8, 0, {a.begin(), a.end()},
       "785634 12efbe 0800 00000000 10000000 101112131415161718191a1b1c1d1e1f"},
      {"removal", 5, 0xFFFFFFFF, {a.begin(), a.end()},
       "785634 12efbe 0500 ffffffff 10000000 101112131415161718191a1b1c1d1e1f"},
      {"goodbye", 6, 0xFFFFFFFF, {}, "785634 12efbe 0600 ffffffff 00000000"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    // The extra 0xAB sits just above the 48 bits that are sent. Were it not cut off, it would land
    // in the type field at bytes 6 and 7.
    formTrackerRequest(kNode | (uint64_t{0xAB} << 48), c.type, c.argument, c.body.data(), c.body.size(), out);
    EXPECT_EQ(out, hex(c.golden)) << c.name;
  }
}

TEST(TrackerWire, RegistrationBodies) {
  RegistrationInput in;
  inet_pton(AF_INET, "10.1.2.3", &in.block.address1);
  inet_pton(AF_INET, "192.0.2.9", &in.block.address2);
  inet_pton(AF_INET, "198.51.100.7", &in.block.address3);
  in.block.word1 = 8;  // bit 3 set: bit 2 joins it
  in.block.word2 = 9927;
  in.block.word3 = 0x1234;
  in.block.word4 = 0x5678;
  in.block.account = 0xDEAD;  // replaced by the account setting
  in.account = 7 * 256;
  in.name = "oejyvcyc/abcdefg";
  uint8_t body[40];
  // The block takes 24 bytes and the 16-character name fills the rest. In the block, word1 = 8 is
  // sent as 12 (0c00), and account 7 x 256 = 0x700 as 00070000.
  ASSERT_EQ(formRegistrationBody(in, body), 40u);
  EXPECT_EQ(std::vector<uint8_t>(body, body + 40),
            hex("0a010203 c0000209 c6336407 0c00 c726 3412 7856 00070000 6f656a7976637963 2f61626364656667"));

  // A nonzero lid takes the place of the name: 24 bytes of block and 4 of lid make 28.
  in.lid = 0x01020304;
  ASSERT_EQ(formRegistrationBody(in, body), 28u);
  EXPECT_EQ(std::vector<uint8_t>(body, body + 28),
            hex("0a010203 c0000209 c6336407 0c00 c726 3412 7856 00070000 04030201"));

  // disable_nat: addresses 1 and 2 carry the server address.
  in.disableNat = true;
  inet_pton(AF_INET, "127.0.0.1", &in.serverAddress);
  in.block.word1 = 4;  // bit 2 alone stays as it is
  formRegistrationBody(in, body);
  // Fourteen bytes cover the three addresses and word1. The third address keeps its own value
  // although the first two were replaced.
  EXPECT_EQ(std::vector<uint8_t>(body, body + 14), hex("7f000001 7f000001 c6336407 0400"));
}

TEST(TrackerWire, StatisticsDatagram) {
  StatisticsFields f;
  f.sendingConnections = 0x10003;  // cut to 16 bits
  f.peakSendingConnections = 5;
  // Rates are shifted right by 15 bits: 0x7FFF7FFF gives 0xFFFE, 0x7FFF8000 gives 0xFFFF, and
  // 0x17FFF gives 2 because the remainder is dropped.
  f.sendingRate = 0x7FFF7FFF;      // just below the cap: 0xFFFE
  f.peakSendingRate = 0x7FFF8000;  // the cap
  f.receivingConnections = 2;
  f.peakReceivingConnections = 4;
  f.receivingRate = 0x8000;
  f.peakReceivingRate = 0x17FFF;
  f.udpReceiveShare = 64;
  f.udpSendShare = 255;
  // Shifting right by 34 drops the low bits, all set here, and leaves 0x12345. Both fields built
  // from it hold only the low 16 bits, 0x2345, the second one widened to four bytes.
  f.totalBytesSent = (uint64_t{0x12345} << 34) | 0x3FFFFFFFFull;
  uint8_t body[24];
  formStatisticsBody(f, body);
  std::vector<uint8_t> out;
  // For this type the argument repeats the body length, so 18000000 appears twice in the head.
  formTrackerRequest(kNode, 7, 24, body, sizeof body, out);
  EXPECT_EQ(out, hex("785634 12efbe 0700 18000000 18000000"
                     "0300 0500 feff ffff 0200 0400 0100 0200 40 ff 4523 45230000"));
}

TEST(TrackerWire, RegistrationParametersAndIntervals) {
  const std::vector<uint8_t> body = hex("05000000 4a010000 c8000000 00010000 0500000000000000");
  const RegistrationParameters p = readRegistrationParameters(body.data(), body.size());
  EXPECT_EQ(p.version, 5u);
  EXPECT_EQ(p.interval, 330u);
  EXPECT_EQ(p.sendLimit, 200u);
  EXPECT_EQ(p.receiveLimit, 256u);
  EXPECT_EQ(p.mode, 5u);
  // A short body reads its missing bytes as 0.
  const RegistrationParameters shortOne = readRegistrationParameters(body.data(), 6);
  EXPECT_EQ(shortOne.interval, 0x14Au & 0xFFFF);
  EXPECT_EQ(shortOne.sendLimit, 0u);

  struct Case {
    uint32_t v, connecting;
    uint64_t ms;
  };
  // An interval in use is multiplied by 512, so 55 gives 28,160 ms and 420 gives 215,040 ms. For
  // 0, 30 and 421 the result is that of 300, or 153,600 ms. The connecting count still follows the
  // value as sent: 30 gives 15, not 8.
  for (const Case& c : std::vector<Case>{{330, 15, 168960}, {300, 8, 153600}, {30, 15, 153600}, {55, 27, 28160},
                                         {421, 10, 153600}, {0, 8, 153600}, {420, 10, 215040}}) {
    EXPECT_EQ(maxConnectingFor(c.v), c.connecting) << c.v;
    EXPECT_EQ(announceIntervalMsFor(c.v, 512), c.ms) << c.v;
  }
  // The delay for interval 30 (153,600 ms) lies in [153,600, 307,200) for every draw.
  EXPECT_EQ(announceDelayMs(153600, 0), 153600u);
  // The draw adds its share of one more interval: 153,600 x 32,767 / 32,768 is 153,595 after
  // rounding down, which makes 307,195 in total.
  EXPECT_EQ(announceDelayMs(153600, 0x7FFF), 307195u);
}

TEST(TrackerWire, LogonBodyCountsAreChecked) {
  // Version 7 with two groups: group 10 holds one pair, group 11 none. An empty group still gets
  // its section heading.
  const std::vector<uint8_t> good = hex("07000000 02000000 0a000000 01000000 c0a80001 c0a80002 0b000000 00000000");
  auto groups = parseLogonBody(good.data(), good.size());
  ASSERT_TRUE(groups);
  EXPECT_EQ(peerGroupsIniText(*groups), "[ver]\r\nver=7\r\n[10]\r\n192.168.0.1=192.168.0.2\r\n[11]\r\n");
  // Zero groups: only [ver].
  const std::vector<uint8_t> none = hex("09000000 00000000 0000000000000000 00");
  // The nine zero bytes after the group count belong to no group and do not make the body invalid.
  groups = parseLogonBody(none.data(), none.size());
  ASSERT_TRUE(groups);
  EXPECT_EQ(peerGroupsIniText(*groups), "[ver]\r\nver=9\r\n");
  // Each body promises more than it holds, so the parser has to check every count against the
  // bytes left before it reads on. Three pairs, for instance, need 24 bytes where 12 remain, and
  // the last body has only half of the second group's head.
  struct Bad {
    const char* name;
    std::string bytes;
  };
  for (const Bad& b : std::vector<Bad>{
           {"group count beyond the body", "07000000 ffffffff 0a000000 00000000 0000000000"},
           {"pair count beyond the body", "07000000 01000000 0a000000 03000000 c0a80001 c0a80002 c0a80003"},
           {"second group head cut", "07000000 02000000 0a000000 00000000 0b000000"},
       }) {
    const auto bytes = hex(b.bytes);
    EXPECT_FALSE(parseLogonBody(bytes.data(), bytes.size())) << b.name;
  }
}

TEST(TrackerWire, PeerListTakesWholeEntriesOnly) {
  std::vector<uint8_t> body(16, 0xAA);
  const std::vector<uint8_t> entry =
      hex("0300000000008180 7f000001 7f000001 00000000 0c00 e803 0000 0000 00020000");
  for (int k = 0; k < 3; ++k) body.insert(body.end(), entry.begin(), entry.end());
  // An entry is 32 bytes after a 16-byte head, so 31 extra bytes are the longest tail that must
  // not count as a fourth entry.
  for (size_t r : {size_t{0}, size_t{1}, size_t{31}}) {
    std::vector<uint8_t> b = body;
    b.resize(body.size() + r, 0x55);
    EXPECT_EQ(peerEntryCount(b.size()), 3u) << r;
  }
  // A body shorter than its head must give 0; an unsigned subtraction of 16 from 15 would wrap to
  // a huge count.
  EXPECT_EQ(peerEntryCount(15), 0u);
  EXPECT_EQ(peerEntryCount(16 + 31), 0u);
  const PeerEntry e = peerEntryAt(body.data(), 2);
  EXPECT_EQ(e.node, 3u);
  // The two bytes 81 80 form 0x8081: the top bit is the complete flag and the rest is the value.
  EXPECT_EQ(e.value, 0x0081);
  EXPECT_TRUE(e.complete);
  EXPECT_EQ(e.block.word1, 12);
  EXPECT_EQ(e.block.word2, 1000);
  EXPECT_EQ(e.block.account, 0x200u);
}

TEST(TrackerWire, RestartNoticeDatagramCheck) {
  struct Case {
    const char* name;
    std::string bytes;
    bool used;
  };
  // In the wrapping row the announced length is 0xFFFFFFFC. Adding the 16 head bytes in 32 bits
  // gives 12, which would pass for a body that fits.
  for (const Case& c : std::vector<Case>{
           {"type 127, no body", "7f000001 0000 7f00 00000000 00000000", true},
           {"type 127, body as announced", "7f000001 0000 7f00 00000000 02000000 abcd", true},
           {"type 127, more body announced than arrived", "7f000001 0000 7f00 00000000 03000000 abcd", false},
           {"type 127, length wraps with 16", "7f000001 0000 7f00 00000000 fcffffff", false},
           {"another type", "7f000001 0000 0700 00000000 00000000", false},
           {"short datagram", "7f000001 0000 7f00", false},
       }) {
    const auto bytes = hex(c.bytes);
    EXPECT_EQ(isRestartNotice(bytes.data(), bytes.size()), c.used) << c.name;
  }
}

TEST(TrackerWire, IdOrderReadsTheSecondHalfFirst) {
  ContentId low{}, high{};
  // Compared byte by byte from the front, low would come after high. The expected order therefore
  // holds only if the second eight bytes are compared first.
  low[0] = 0xFF;   // larger first half
  high[8] = 0x01;  // larger second half
  EXPECT_TRUE(contentIdLess(low, high));
  EXPECT_FALSE(contentIdLess(high, low));
  EXPECT_EQ(contentIdHex(id(0xA0)), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
}

}  // namespace
}  // namespace swarmelsrv
