#include "platform/little_endian.h"

#include <gtest/gtest.h>

#include <array>

// Fields sit at odd offsets in the formats that use these helpers: read and write one there.
TEST(LittleEndian, LoadsAndStoresLeastSignificantByteFirstAtAnyAlignment) {
  const std::array<uint8_t, 10> bytes{0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88, 0xEE};
  EXPECT_EQ(platform::loadU16(&bytes[1]), 0x0201u);
  EXPECT_EQ(platform::loadU32(&bytes[1]), 0x04030201u);
  EXPECT_EQ(platform::loadU64(&bytes[1]), 0x8807060504030201ull);

  std::array<uint8_t, 10> out{};
  out.fill(0xEE);
  platform::storeU64(&out[1], 0x8807060504030201ull);
  EXPECT_EQ(out, bytes);
  platform::storeU32(&out[1], 0xA1B2C3D4u);
  platform::storeU16(&out[5], 0xE5F6u);
  EXPECT_EQ(out, (std::array<uint8_t, 10>{0xEE, 0xD4, 0xC3, 0xB2, 0xA1, 0xF6, 0xE5, 0x07, 0x88, 0xEE}));
}
