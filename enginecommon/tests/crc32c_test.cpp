/*
 * Checks crc32c against known registers and against the byte-wise table, once per implementation.
 * The suite's bool parameter picks the implementation: true forces the table, false leaves the
 * instruction in use. TearDown lifts the force again, because the switch belongs to no object and
 * would carry over into later tests.
 */
#include "enginecommon/crc32c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Vector {
  const char* name;
  std::vector<uint8_t> data;
  uint32_t reg;  // register from kCrc32cStart, not complemented
};

// Expected values are raw registers: the well-known check value 0xE3069283 of "123456789" stands
// here as its complement 0x1CF96D7C. The empty entry expects the start value back, as no byte has
// changed the register.
std::vector<Vector> vectors() {
  std::vector<uint8_t> zeros(32, 0), ones(32, 0xFF), up(32), down(32);
  for (int i = 0; i < 32; ++i) {
    up[i] = static_cast<uint8_t>(i);
    down[i] = static_cast<uint8_t>(31 - i);
  }
  std::vector<uint8_t> read_pdu = {
      0x01, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x18,
      0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::string digits = "123456789";
  // The iSCSI checksums are complements of the register.
  return {{"32 zeros", zeros, ~0x8A9136AAu},
          {"32 ones", ones, ~0x62A8AB43u},
          {"incrementing", up, ~0x46DD794Eu},
          {"decrementing", down, ~0x113FDB5Cu},
          {"read pdu", read_pdu, ~0xD9963A56u},
          {"digits", std::vector<uint8_t>(digits.begin(), digits.end()), 0x1CF96D7Cu},
          {"empty", {}, kCrc32cStart}};
}

class Crc32cPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam() && !crc32c_hardware_available()) GTEST_SKIP() << "no CRC-32C instruction";
    crc32c_force_table_for_testing(GetParam());
  }
  void TearDown() override { crc32c_force_table_for_testing(false); }
};

TEST_P(Crc32cPaths, KnownVectors) {
  for (const auto& v : vectors()) EXPECT_EQ(crc32c(kCrc32cStart, v.data.data(), v.data.size()), v.reg) << v.name;
}

// The hardware path splits input by alignment and by 3 x 8 KiB / 3 x 256 B blocks; every
// split must give the byte-wise register, and continuing a register must equal one pass.
TEST_P(Crc32cPaths, AnyLengthAlignmentAndSplitMatchesByteWise) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The spare 8 bytes let the longest length start at each offset up to 7.
  std::vector<uint8_t> buf(50000 + 8);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  // Lengths sit just below, on and above 3 x 256 = 768 and 3 x 8192 = 24576. At offset 0, 25400
  // leaves 824 bytes after one large round: one small round and a tail of 56.
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 767u, 768u, 769u, 24575u, 24576u, 24577u, 25400u, 50000u}) {
    for (size_t off = 0; off < 8; ++off) {
      ASSERT_LE(off + len, buf.size());
      uint32_t expect = crc32c_table(kCrc32cStart, buf.data() + off, len);
      ASSERT_EQ(crc32c(kCrc32cStart, buf.data() + off, len), expect) << len << "@" << off;
      size_t cut = len / 3;
      uint32_t part = crc32c(kCrc32cStart, buf.data() + off, cut);
      ASSERT_EQ(crc32c(part, buf.data() + off + cut, len - cut), expect) << len << "@" << off;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, Crc32cPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Table" : "Instruction"; });

}  // namespace
