/*
 * Checks that packed_size() gives a valid record its size and a damaged one 0, and that the text
 * setters cut long input and end it with a zero. The table starts from one good slot and changes
 * one thing per row. A change edits the spec before make_slot(); a poke edits the finished bytes,
 * for damage such as a missing terminator.
 */
#include "swarmelsrv/store/folder_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "swarmelsrv/store/tests/slot_fixture.h"

namespace swarmelsrv {
namespace {

using swarmelsrv_test::make_slot;
using swarmelsrv_test::put_le;
using swarmelsrv_test::SlotSpec;

uint32_t packed_size_of(const std::string& bytes) {
  alignas(8) FolderRecord r;
  std::memcpy(r.bytes(), bytes.data(), FolderRecord::kSize);
  return r.packed_size();
}

TEST(FolderRecord, ValidityAndPackedSize) {
  SlotSpec base;
  base.root = u"0123456789";  // L1 10
  base.download = u"abcde";   // L2 5
  base.tracker = "1234567";   // L4 7
  // ((5 + 0 + 10 + 60) * 2 + 7) & ~7 = 152
  EXPECT_EQ(packed_size_of(make_slot(base)), 152u);

  // The size grows with the texts in steps of 8: a root of 4 characters gives (5 + 0 + 4 + 60) * 2
  // = 138, rounded up to 144, and one of 259 gives 648 exactly.
  const struct {
    const char* what;
    std::function<void(SlotSpec&)> change;
    std::function<void(std::string&)> poke;
    uint32_t size;
  } cases[] = {
      {"ids all zero", [](SlotSpec& s) { s.id_byte = 0; }, nullptr, 0},
      {"owner 0", [](SlotSpec& s) { s.owner = 0; }, nullptr, 0},
      {"owner at the low end", [](SlotSpec& s) { s.owner = 0x123454321ull; }, nullptr, 152},
      {"owner below the low end", [](SlotSpec& s) { s.owner = 0x123454320ull; }, nullptr, 0},
      {"owner \"dlovram\\0\" at the high end", [](SlotSpec& s) { s.owner = 0x006D6172766F6C64ull; }, nullptr, 152},
      {"owner above the high end", [](SlotSpec& s) { s.owner = 0x006D6172766F6C65ull; }, nullptr, 0},
      {"more to update than in total", [](SlotSpec& s) { s.to_update = 101; }, nullptr, 0},
      {"status 16", [](SlotSpec& s) { s.status = 16; }, nullptr, 0},
      {"last status 16", [](SlotSpec& s) { s.last_status = 16; }, nullptr, 0},
      {"comparing mode 16", [](SlotSpec& s) { s.comparing = 16; }, nullptr, 0},
      {"priority is not tested", [](SlotSpec& s) { s.priority = 255; }, nullptr, 152},
      {"root of 3 characters", [](SlotSpec& s) { s.root = u"abc"; }, nullptr, 0},
      {"root of 4 characters", [](SlotSpec& s) { s.root = u"abcd"; }, nullptr, 144},
      {"root of 259 characters", [](SlotSpec& s) { s.root = std::u16string(259, u'r'); }, nullptr, 648},
      {"root without its zero", nullptr, [](std::string& b) { put_le(b, 128 + 20, 'x', 2); }, 0},
      {"download path length 260", nullptr, [](std::string& b) { put_le(b, 120, 260, 2); }, 0},
      {"temp file without its zero", nullptr, [](std::string& b) { put_le(b, 1168, 'x', 2); }, 0},
      {"tracker length 360", nullptr, [](std::string& b) { put_le(b, 124, 360, 2); }, 0},
      {"tracker text without its zero", nullptr, [](std::string& b) { b[1688 + 7] = 'x'; }, 0},
  };
  for (const auto& c : cases) {
    // Each row works on its own copy of base, so changes do not add up.
    SlotSpec spec = base;
    if (c.change) c.change(spec);
    std::string bytes = make_slot(spec);
    if (c.poke) c.poke(bytes);
    EXPECT_EQ(packed_size_of(bytes), c.size) << c.what;
  }
}

TEST(FolderRecord, TextSettersCutAndTerminate) {
  alignas(8) FolderRecord r;
  // The 0xFF fill leaves no zero bytes, so a terminator found below was written by the setter.
  std::memset(r.bytes(), 0xFF, FolderRecord::kSize);
  r.set_root(std::u16string(300, u'x'));
  EXPECT_EQ(r.root_length(), 259);
  EXPECT_EQ(platform::loadU16(r.bytes() + 128 + 2 * 259), 0);
  r.set_tracker_text(std::string(400, 't'));
  // 359 characters and the zero fill the field: 1688 + 359 = 2047 is the last byte of a 2048-byte
  // slot.
  EXPECT_EQ(r.tracker_length(), 359);
  EXPECT_EQ(r.bytes()[1688 + 359], 0);
  EXPECT_EQ(r.tracker_text(), std::string(359, 't'));
}

}  // namespace
}  // namespace swarmelsrv
