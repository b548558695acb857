/*
 * Checks the memory layout of the string blocks: a four-byte length before the data, two zero
 * bytes after it, and an allocated size that stays fixed when the length is changed. BstrPtr owns
 * each block that a test keeps.
 */
#include "platform/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace platform;

TEST(Bstr, LayoutPrefixTerminatorAlignment) {
  for (uint32_t bytes : {0u, 1u, 7u, 16u, 2008u, 4097u}) {
    SCOPED_TRACE(bytes);
    std::string src(bytes, 'x');
    BstrPtr b(sysAllocStringByteLen(src.data(), bytes));
    ASSERT_TRUE(b);
    const auto* d = reinterpret_cast<const unsigned char*>(b.get());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
    uint32_t prefix;
    std::memcpy(&prefix, d - 4, 4);
    EXPECT_EQ(prefix, bytes);
    EXPECT_EQ(sysStringByteLen(b.get()), bytes);
    EXPECT_EQ(sysAllocatedBytes(b.get()), bytes);
    EXPECT_EQ(std::memcmp(d, src.data(), bytes), 0);
    // Both bytes are zero even for odd lengths such as 7, so a 16-bit terminator is there for any
    // byte count.
    EXPECT_EQ(d[bytes], 0);
    EXPECT_EQ(d[bytes + 1], 0);
  }
}

TEST(Bstr, NullDataIsZeroedAndPrefixCanReportTheUsedPart) {
  BstrPtr b(sysAllocStringByteLen(nullptr, 2008));
  ASSERT_TRUE(b);
  const auto* d = reinterpret_cast<const unsigned char*>(b.get());
  for (int i = 0; i < 2008; ++i) ASSERT_EQ(d[i], 0) << i;
  // Lowers only the reported length; the allocated size must stay at 2008.
  setSysStringByteLen(b.get(), 136);
  EXPECT_EQ(sysStringByteLen(b.get()), 136u);
  EXPECT_EQ(sysAllocatedBytes(b.get()), 2008u);
  setSysStringByteLen(b.get(), 2009);  // beyond the allocation: refused
  EXPECT_EQ(sysStringByteLen(b.get()), 136u);
}

// A block a receiver fills: only the part it does not fill is zeroed, the prefix and terminator
// are as for any block.
TEST(Bstr, BlockForFillZeroesOnlyWhatTheCallerLeaves) {
  BstrPtr b(sysAllocStringForFill(2008, 100));
  ASSERT_TRUE(b);
  auto* d = reinterpret_cast<unsigned char*>(b.get());
  std::memset(d, 0xAB, 100);
  // Runs to 2010 to take in the two terminator bytes after the 2008 data bytes.
  for (int i = 100; i < 2010; ++i) ASSERT_EQ(d[i], 0) << i;
  EXPECT_EQ(sysStringByteLen(b.get()), 2008u);
  EXPECT_EQ(sysAllocatedBytes(b.get()), 2008u);
  // The part to be filled may not exceed the block.
  EXPECT_EQ(sysAllocStringForFill(10, 11), nullptr);
  EXPECT_EQ(sysAllocStringForFill(kMaxBstrBytes + 1, 0), nullptr);
  // A length of zero still gives a real block, unlike the refusals above.
  BstrPtr empty(sysAllocStringForFill(0, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(sysStringByteLen(empty.get()), 0u);
}

TEST(Bstr, TextFormsAndNull) {
  BstrPtr t(sysAllocString(u"portmapping ok."));
  ASSERT_TRUE(t);
  EXPECT_EQ(sysStringLen(t.get()), 15u);
  EXPECT_EQ(std::u16string(t.get()), u"portmapping ok.");
  BstrPtr blank(sysAllocStringLen(nullptr, 640));
  // 640 characters of two bytes each make 1280 bytes.
  EXPECT_EQ(sysStringByteLen(blank.get()), 1280u);
  EXPECT_EQ(sysAllocString(static_cast<const char16_t*>(nullptr)), nullptr);
  EXPECT_EQ(sysStringByteLen(nullptr), 0u);
  EXPECT_EQ(sysAllocStringByteLen(nullptr, kMaxBstrBytes + 1), nullptr);
  // Freeing null must do nothing.
  sysFreeString(nullptr);
}

}  // namespace
