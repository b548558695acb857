#include "enginecommon/tag_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win_error.h"

namespace {

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(TagPath, NamesTheTagFilesUnderOneRoot) {
  TagPath p;
  ASSERT_EQ(TagPath::create("/srv/g", p), 0u);
  EXPECT_EQ(p.root(), "/srv/g/");
  const std::string meta = std::string("/srv/g/") + kMetadataTag;
  EXPECT_EQ(p.metadata_folder(), meta);
  EXPECT_EQ(p.with(".fpt.bak"), meta + "/" + kMetadataTag + ".fpt.bak");
  EXPECT_EQ(TagPath::name(".tor"), std::string(kMetadataTag) + ".tor");

  // A root given with its separator is the same root.
  TagPath q;
  ASSERT_EQ(TagPath::create("/srv/g/", q), 0u);
  EXPECT_EQ(q.with(".crc"), p.with(".crc"));
}

// The limit counts UTF-16 units, not UTF-8 bytes: a name of three-byte characters passes where
// its byte count would not, and a character outside the basic plane counts twice.
TEST(TagPath, RefusesEmptyAndOverlongFolders) {
  struct Case {
    std::string folder;
    uint32_t result;
  } cases[] = {
      {"", platform::kErrorPathNotFound},
      {"/" + repeat("a", 502), 0},
      {"/" + repeat("a", 503), platform::kErrorFilenameExceedRange},
      {"/" + repeat("\xE6\xB8\xB8", 502), 0},
      {"/" + repeat("\xF0\x9F\x8E\xAE", 251), 0},
      {"/" + repeat("\xF0\x9F\x8E\xAE", 252), platform::kErrorFilenameExceedRange},
  };
  for (const Case& c : cases) {
    TagPath p;
    ASSERT_EQ(TagPath::create("/kept", p), 0u);
    EXPECT_EQ(TagPath::create(c.folder, p), c.result) << c.folder.size();
    if (c.result != 0) {
      EXPECT_EQ(p.root(), "/kept/") << "a refused folder leaves the path as it was";
    }
  }
}

}  // namespace
