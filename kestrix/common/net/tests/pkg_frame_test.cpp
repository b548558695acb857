#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/common/net/package_reader.h"
#include "kestrix/common/net/pkg_helper.h"

using namespace kestrix;

namespace {
std::string hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}
}  // namespace

TEST(PkgFrame, SqlTextPackageHasTheExactWireBytes) {
  auto pkg = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_EXEC_TEXT, u"abc");
  EXPECT_EQ(hex(pkg),
            "7279762e" "34000000" "03010000" "01000000" "01010000" "00000000"
            "0000000000000000" "0000000000000000"
            "03000000" "610062006300" "0000");
  // Units, not characters: a character outside the BMP is two units.
  auto wide = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_EXEC_TEXT, u"\U0001F600");
  EXPECT_EQ(wide.size(), 2u * 2 + 46);
  EXPECT_EQ(loadU32(&wide[40]), 2u);
}

TEST(PkgFrame, HelperKeepsTotalLengthAndRefusesOverflowWithoutWriting) {
  std::vector<uint8_t> buf(50, 0xEE);
  CPkgHelper pkg(buf.data(), buf.size(), 0x101, 0);
  EXPECT_EQ(loadU32(&buf[0]), kPkgMagicGkp);
  EXPECT_EQ(loadU32(&buf[16]), kPkgVersionGkp);
  EXPECT_EQ(pkg.length(), 40u);
  pkg.PushU32(7);
  EXPECT_EQ(loadU32(&buf[4]), 44u);
  EXPECT_THROW(pkg.PushSqlText(u"x"), std::overflow_error);  // needs 8, 6 left
  EXPECT_THROW(pkg.PushBytes("1234567", 7), std::overflow_error);
  EXPECT_EQ(pkg.length(), 44u);
  EXPECT_EQ(loadU32(&buf[4]), 44u);
  pkg.PushBytes("123456", 6);
  EXPECT_EQ(loadU32(&buf[4]), 50u);
  EXPECT_THROW(CPkgHelper(buf.data(), 39, 1, 0), std::invalid_argument);
}

TEST(PkgFrame, ReaderNeverReadsPastTheLength) {
  std::vector<uint8_t> buf(64, 0);
  auto put = [&](size_t at, uint32_t v) { storeU32(&buf[at], v); };
  struct Case {
    const char* name;
    size_t length;
    std::function<void(PackageReader&)> read;
    bool throws;
  };
  put(40, 2);       // count of a text cell
  buf[44] = 'h';
  buf[46] = 'i';    // terminator at 48..49 is zero
  const Case cases[] = {
      {"u32 with 3 bytes left", 43, [](PackageReader& r) { r.ReadU32(); }, true},
      {"u32 exactly fits", 44, [](PackageReader& r) { EXPECT_EQ(r.ReadU32(), 2u); }, false},
      {"length below header", 20, [](PackageReader& r) { r.ReadU32(); }, true},
      {"text fits with terminator", 50,
       [](PackageReader& r) {
         std::u16string s;
         r.ReadString(s);
         EXPECT_EQ(s, u"hi");
         EXPECT_EQ(r.remaining(), 0u);
       },
       false},
      {"text terminator missing", 48, [](PackageReader& r) { std::u16string s; r.ReadString(s); }, true},
      {"text units run past length", 46, [](PackageReader& r) { std::u16string s; r.ReadString(s); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageReader r(buf.data(), c.length);
    if (c.throws) {
      try {
        c.read(r);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "packageex out of range");
      }
    } else {
      c.read(r);
    }
  }
  // A huge count must not wrap the bounds check.
  put(40, 0xFFFFFFFF);
  PackageReader r(buf.data(), buf.size());
  std::u16string s;
  EXPECT_THROW(r.ReadString(s), std::out_of_range);
}
