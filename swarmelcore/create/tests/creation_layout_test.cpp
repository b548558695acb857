// The tables of a new image against a vector worked out by hand from the format, and the
// orders the tables keep.
#include <gtest/gtest.h>

#include "enginecommon/md5.h"
#include "swarmelcore/create/creation_layout.h"
#include "swarmelcore/create/sector_signature.h"
#include "swarmelcore/image/torrent_format.h"

using namespace swarmel;

namespace {

// Leaves disk_name empty and gives every file one fixed time and attribute word, so the expected
// checksums stay constant.
WalkFile file(uint32_t folder, std::u16string name, uint64_t size) {
  WalkFile f;
  f.folder = folder;
  f.name = std::move(name);
  f.size = size;
  f.mtime = 1700000000;
  f.attributes = 0x20;
  return f;
}

}  // namespace

TEST(CreationLayout, OneFileFolderGivesTheWorkedVector) {
  FolderListing listing;
  listing.folders = {{u"", "/x/"}};
  listing.files = {file(0, u"a.txt", 5)};
  listing.total_bytes = 5;
  listing.path_size_hint = 15;
  CreationLayout layout;
  ASSERT_EQ(lay_out_image(listing, 8049, 0, layout), 0u);
  uint8_t* img = layout.image.data();
  // The listing carries no file contents, so the sector record at 80 is filled here, before the
  // digest and the container are made from the image.
  SectorSigner().sign(reinterpret_cast<const uint8_t*>("hello"), 5, img + 80);

  ASSERT_EQ(layout.image.size(), 184u);
  // Five bytes stay inline, so the period equals the length: 5 | 0 << 16 | 5 << 24.
  EXPECT_EQ(load_u32(img + 80 + 36), 0x05000005u);
  // Both offsets count from the file record at 120: the root's empty string lies at 164, and the
  // name follows its 2-byte terminator at 166.
  EXPECT_EQ(load_u32(img + 120 + file_rec::kDirOffset), 44u);
  EXPECT_EQ(load_u32(img + 120 + file_rec::kNameOffset), 46u);
  // This offset counts from its own position: 152 + 12 = 164, the same root string.
  EXPECT_EQ(load_u32(img + 152), 12u);
  EXPECT_EQ(load_u32(img + 156), 30u);  // the hint, doubled
  EXPECT_EQ(load_u32(img + 160), 14u);
  EXPECT_EQ(load_u32(img + header::kTableCrc), 0x43F9A3B3u);
  content_digest(img);
  EXPECT_EQ(md5_hex(img), "5535d6ba9c1ca5ed364cba46c5f1eb59");

  std::vector<uint8_t> container(container_capacity(184));
  uint32_t length = 0;
  ASSERT_EQ(build_torrent_container(img, 184, container.data(), container.size(), &length), 0);
  EXPECT_EQ(length + 8, 123u);
  EXPECT_EQ(load_u32(container.data() + 4), 0xAC98F910u);
}

TEST(CreationLayout, RecordsBySizeAndFolderStringsByFoldedName) {
  FolderListing listing;
  // Neither plain code units (A, _u, b) nor a-z raised to A-Z (A, b, _u) would give the order
  // expected below.
  listing.folders = {{u"", "/x/"}, {u"b", "/x/b/"}, {u"_u", "/x/_u/"}, {u"A", "/x/A/"}};
  listing.files = {file(1, u"small", 10), file(2, u"first", 500), file(3, u"second", 500), file(0, u"tiny", 36),
                   file(0, u"big", 70000)};
  listing.total_bytes = 10 + 500 + 500 + 36 + 70000;
  CreationLayout layout;
  ASSERT_EQ(lay_out_image(listing, 0, 0, layout), 0u);
  EXPECT_EQ(layout.order, (std::vector<uint32_t>{4, 1, 2, 3, 0}));  // equal sizes keep walk order
  // 70,000 bytes need three sectors, 0 to 2; each other file takes one.
  EXPECT_EQ(layout.first_sector, (std::vector<uint32_t>{0, 3, 4, 5, 6}));
  const uint8_t* img = layout.image.data();
  EXPECT_EQ(load_u32(img + header::kSectorCount), 7u);
  EXPECT_EQ(load_u32(img + header::kLastDataSector), 4u);  // "second": the last file above 36 bytes

  // Offset table: "", "_u" ("_" sorts before letters once A-Z is folded), "A", "b".
  const uint32_t table = load_u32(img + header::kFileTableOffset) + 32 * 5;
  std::vector<std::u16string> order;
  for (uint32_t j = 0; j < 4; ++j) {
    const char16_t* s = reinterpret_cast<const char16_t*>(img + table + 4 * j + load_u32(img + table + 4 * j));
    order.emplace_back(s);
  }
  EXPECT_EQ(order, (std::vector<std::u16string>{u"", u"_u", u"A", u"b"}));

  listing.files = {file(0, u"a", 36), file(0, u"b", 0)};
  listing.total_bytes = 36;
  // The layout object is reused, so a 4 left from the first call would fail the check.
  ASSERT_EQ(lay_out_image(listing, 0, 0, layout), 0u);
  EXPECT_EQ(load_u32(layout.image.data() + header::kLastDataSector), 0u);
}
