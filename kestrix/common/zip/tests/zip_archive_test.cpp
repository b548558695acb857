/*
 * Checks ZipArchive from the outside: buildZip writes an archive into a string, open() hands it to
 * OpenMemory, and the tests compare codes, delivered bytes and entry details with what was put in.
 * Damage is made by giving builder fields false values while the rest of the archive stays true.
 * Buffers are filled with 'z' beforehand where a test must see which bytes were written or zeroed.
 * The time tests run in a fixture that pins the time zone, because DOS stamps are converted with
 * the machine's zone.
 */
#include "kestrix/common/zip/zip_archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kestrix/common/zip/tests/zip_builder.h"
#include "kestrix/common/zip/zip_result.h"

// Cases name only the fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrix {
namespace {

using test::buildZip;
using test::ZipBuildEnd;
using test::ZipBuildEntry;

std::string sampleText() {
  // The numbers jump about (0, 919, 838, ...) and the text comes to 83,560 bytes, so a stored copy
  // takes six fetches through the entry reader's 16 KiB input buffer.
  std::string s;
  for (int i = 0; i < 4000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the list\n";
  return s;
}

// OpenMemory copies the block, so a test may pass a temporary string that is gone right after the
// call.
std::unique_ptr<ZipArchive> open(const std::string& block, int* err = nullptr) {
  return ZipArchive::OpenMemory(block.data(), block.size(), err);
}

TEST(ZipArchive, EntriesComeBackByteForByte) {
  const std::string text = sampleText();
  struct Case {
    const char* what;
    std::string block;
  } cases[] = {
      {"stored", buildZip({{.name = "list.xml", .data = text, .method = 0}})},
      {"deflated", buildZip({{.name = "list.xml", .data = text, .method = 8}})},
      {"behind a prefix", buildZip({{.name = "list.xml", .data = text}}, std::string(5000, 'M'))},
      {"empty entry", buildZip({{.name = "list.xml", .data = "", .method = 8}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at a value other than kUnzOk, to show that a successful open writes the code too.
    int err = 99;
    auto zip = open(c.block, &err);
    ASSERT_TRUE(zip);
    EXPECT_EQ(err, kUnzOk);
    ZipEntryInfo info;
    ASSERT_EQ(zip->GetEntry(0, info), kZipOk);
    EXPECT_EQ(info.name, "list.xml");
    std::string out;
    ASSERT_EQ(zip->ExtractEntry(0, out), kZipOk);
    EXPECT_EQ(out, info.uncompressedSize ? text : "");
    EXPECT_EQ(zip->Close(), kZipOk);
  }
}

TEST(ZipArchive, ReachesEveryEntryInAnyOrder) {
  auto block = buildZip({{.name = "a", .data = "first"}, {.name = "b", .data = "second", .method = 0},
                         {.name = "c", .data = "third"}});
  auto zip = open(block);
  ASSERT_TRUE(zip);
  const std::string texts[] = {"first", "second", "third"};
  std::string out;
  // Entry 2 is reached by walking forward, 0 forces a restart from the first entry, and 1 and 2
  // are single steps. The last 2 is not answered from the cached info, which holds entry 1 by
  // then.
  for (int i : {2, 0, 1, 2}) {
    ASSERT_EQ(zip->ExtractEntry(i, out), kZipOk);
    EXPECT_EQ(out, texts[i]);
  }
  ZipEntryInfo info;
  // With three entries, 3 is the first index past the end.
  EXPECT_EQ(zip->GetEntry(3, info), kZipBadArgument);
  EXPECT_EQ(zip->GetEntry(-1, info), kZipBadArgument);
}

TEST(ZipArchive, OpenRefusesBadBlocks) {
  // The end record the builder writes is 22 bytes long, so the last 21 bytes of this block lack
  // the first byte of its signature.
  std::string one = buildZip({{.name = "a", .data = "x"}});
  // Without entries and prefix the block is nothing but the end record, at offset 0. The same
  // archive behind a prefix does open, as the next test shows.
  std::string empty = buildZip({});
  struct Case {
    const char* what;
    std::string block;
    int code;
  } cases[] = {
      {"under 22 bytes", one.substr(one.size() - 21), kUnzReadError},
      {"no end record", std::string(100, 'x'), kUnzReadError},
      {"end record at 0", empty, kUnzReadError},
      {"this disk not 0", buildZip({{.name = "a", .data = "x"}}, "", {.disk = 1, .centralDisk = 1}),
       kUnzBadZipFile},
      {"central disk not 0", buildZip({{.name = "a", .data = "x"}}, "", {.centralDisk = 1}),
       kUnzBadZipFile},
      {"entry counts differ", buildZip({{.name = "a", .data = "x"}}, "", {.entriesHere = 2}),
       kUnzBadZipFile},
      {"directory past the end record",
       buildZip({{.name = "a", .data = "x"}}, "", {.centralOffset = 0x7FFFFFF0}), kUnzBadZipFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int err = 0;
    EXPECT_FALSE(open(c.block, &err));
    EXPECT_EQ(err, c.code);
  }
}

TEST(ZipArchive, NoEntriesBehindAPrefixOpensButHasNothingToGive) {
  auto zip = open(buildZip({}, "MZ stub"));
  ASSERT_TRUE(zip);
  ZipEntryInfo info;
  EXPECT_EQ(zip->GetEntry(0, info), kZipBadArgument);
  char buf[8];
  // The index is refused before the buffer is touched, so buf is neither filled nor zeroed.
  EXPECT_EQ(zip->ReadEntry(0, buf, sizeof buf), kZipBadArgument);
}

// GetEntry tells a bad local header apart as kZipCorrupt, while ReadEntry answers kZipEntryFailed
// for any failure to reach or open the entry. In the method 12 case both headers agree, and the
// method itself is what gets refused.
TEST(ZipArchive, MismatchedLocalHeaderIsCorrupt) {
  struct Case {
    const char* what;
    ZipBuildEntry entry;
  } cases[] = {
      {"local method differs", {.name = "a", .data = "abc", .method = 8, .localMethod = 0}},
      {"method 12", {.name = "a", .data = "abc", .method = 12, .payload = "zz"}},
      {"local name length differs", {.name = "a", .data = "abc", .localNameLength = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto zip = open(buildZip({c.entry}));
    ASSERT_TRUE(zip);
    ZipEntryInfo info;
    EXPECT_EQ(zip->GetEntry(0, info), kZipCorrupt);
    char buf[8];
    EXPECT_EQ(zip->ReadEntry(0, buf, sizeof buf), kZipEntryFailed);
  }
}

TEST(ZipArchive, LongNameIsCutTo259Bytes) {
  auto zip = open(buildZip({{.name = std::string(300, 'n'), .data = "x"}}));
  ZipEntryInfo info;
  ASSERT_EQ(zip->GetEntry(0, info), kZipOk);
  // GetEntry passes a name capacity of 260 and 259 of the 300 bytes come back; the cut is not
  // reported as an error.
  EXPECT_EQ(info.name, std::string(259, 'n'));
}

TEST(ZipArchive, ExactBufferIsFullThenEnded) {
  const std::string text = sampleText();
  auto zip = open(buildZip({{.name = "a", .data = text}}));
  std::string buf(text.size(), 'z');
  uint32_t got = 0;
  // A full buffer gives kZipMore even when the entry's last byte was just delivered, because
  // ReadEntry compares only the count with the buffer length.
  EXPECT_EQ(zip->ReadEntry(0, buf.data(), buf.size(), &got), kZipMore);
  EXPECT_EQ(got, text.size());
  EXPECT_EQ(buf, text);
  // Nothing is left, so this call delivers 0 bytes, zeroes the buffer and closes the entry. The
  // read after it therefore starts again at the first byte.
  EXPECT_EQ(zip->ReadEntry(0, buf.data(), buf.size(), &got), kZipOk);
  EXPECT_EQ(got, 0u);

  // A larger buffer: the entry ends within it and the tail stays zero.
  std::string big(text.size() + 100, 'z');
  EXPECT_EQ(zip->ReadEntry(0, big.data(), big.size(), &got), kZipOk);
  EXPECT_EQ(big, text + std::string(100, '\0'));

  // Small pieces add up to the whole entry.
  std::string joined;
  char piece[1000];
  uint32_t rc;
  while ((rc = zip->ReadEntry(0, piece, sizeof piece, &got)) == kZipMore) joined.append(piece, got);
  EXPECT_EQ(rc, kZipOk);
  // The loop stops on kZipOk without appending that call's bytes. Here 83 full pieces are followed
  // by one of 560 bytes, which would be lost without this line.
  joined.append(piece, got);
  EXPECT_EQ(joined, text);
}

TEST(ZipArchive, DamagedEntryIsRefusedAndLeavesNoStaleBytes) {
  const std::string text = sampleText();
  // Half of this stream, used as a payload, has a true compressed size in the headers but still
  // the full declared size, so inflate runs out of input.
  std::string packed = test::rawDeflate(text);
  struct Case {
    const char* what;
    ZipBuildEntry entry;
    uint32_t expectDelivered;  // bytes written before the failure was seen
  } cases[] = {
      {"short stored entry", {.name = "a", .data = "hello", .method = 0, .uncompressedSize = 9}, 5},
      {"stored, bad CRC", {.name = "a", .data = "hello", .method = 0, .crc = 1}, 5},
      {"deflated, bad CRC", {.name = "a", .data = text, .crc = 1}, uint32_t(text.size())},
      {"inflate ends short",
       {.name = "a", .data = text, .payload = packed.substr(0, packed.size() / 2)}, 0},
      {"garbage deflate data", {.name = "a", .data = text, .payload = std::string(64, '\xFF')}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string block = buildZip({c.entry});
    auto zip = open(block);
    ASSERT_TRUE(zip);
    ZipEntryInfo info;
    ASSERT_EQ(zip->GetEntry(0, info), kZipOk);
    // The extra 4096 bytes lie beyond the length passed to ReadEntry and must keep their 'z'.
    std::string buf(info.uncompressedSize + 4096, 'z');
    uint32_t got = 0;
    EXPECT_EQ(zip->ReadEntry(0, buf.data(), info.uncompressedSize, &got), kZipEntryFailed);
    // A zero in the table means that the count is left open, since it depends on how far inflate
    // gets.
    if (c.expectDelivered) {
      EXPECT_EQ(got, c.expectDelivered);
    }
    EXPECT_EQ(buf.substr(0, got), c.entry.data.substr(0, got));
    // The first non-zero byte after the delivered ones must sit exactly at the passed length. For
    // the short stored entry, got is 5, bytes 5 to 8 are zero and the 'z' at 9 is untouched.
    EXPECT_EQ(buf.find_first_not_of('\0', got), info.uncompressedSize) << "stale bytes left";
    std::string out = "old";
    EXPECT_EQ(zip->ExtractEntry(0, out), kZipEntryFailed);
    EXPECT_TRUE(out.empty());
  }
}

TEST(ZipArchive, ExtractRefusesSizesTheBlockCannotHold) {
  // 4 GiB declared behind a few packed bytes: refused before any buffer is sized.
  auto zip = open(buildZip({{.name = "a", .data = "x", .uncompressedSize = 0xFFFFFF00}}));
  std::string out;
  // The cap lets the size through, so the deflate ceiling has to refuse it: 3 packed bytes, for
  // example, allow at most 3 * 1032 + 64 = 3160.
  EXPECT_EQ(zip->ExtractEntry(0, out, 0xFFFFFFFF), kZipEntryFailed);
  auto zip2 = open(buildZip({{.name = "a", .data = sampleText()}}));
  // The same sound entry fails under a cap of 1000 bytes and unpacks under the default cap, so a
  // refusal leaves the archive usable.
  EXPECT_EQ(zip2->ExtractEntry(0, out, 1000), kZipEntryFailed);
  EXPECT_EQ(zip2->ExtractEntry(0, out), kZipOk);
}

// Pins the process-wide time zone for one test and puts the old one back, so that other tests are
// not affected.
class ZipTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "CST-8", 1);  // UTC+8, no daylight saving
    tzset();
  }
  void TearDown() override {
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      // A variable that was not set is removed again; setting it to an empty text would not be the
      // same state.
      unsetenv("TZ");
    }
    tzset();
  }
  // Computes the expected value without the pinned zone: timegm reads the fields as UTC, the sum
  // moves the start from 1970 to 1601, and the factor turns seconds into 100 ns units.
  static uint64_t filetimeOfUtc(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return (static_cast<uint64_t>(timegm(&tm)) + 11644473600ull) * 10000000ull;
  }
  std::optional<std::string> savedTz_;
};

TEST_F(ZipTimes, DosTimeIsLocalAndUtModificationTimeReplacesOnlyItself) {
  const uint64_t dos = filetimeOfUtc(2025, 4, 15, 5, 25, 24);  // 13:25:24 at UTC+8
  auto zip = open(buildZip({{.name = "a", .data = "x"}}));
  ZipEntryInfo info;
  ASSERT_EQ(zip->GetEntry(0, info), kZipOk);
  EXPECT_EQ(info.modificationTime, dos);
  EXPECT_EQ(info.accessTime, dos);
  EXPECT_EQ(info.creationTime, dos);

  std::string ut;
  test::put16(ut, 0x7875);  // an unrelated block first
  // The parser has to skip these 3 bytes by the length given here to find the block behind them.
  test::put16(ut, 3);
  ut += "abc";
  test::put16(ut, 0x5455);
  // Five bytes: one for the flags and four for a time. Flag bit 0 announces the modification time
  // alone, so the other two times stay DOS-based.
  test::put16(ut, 5);
  ut += '\x01';
  test::put32(ut, 1700000000);  // 2023-11-14 22:13:20 UTC
  auto zip2 = open(buildZip({{.name = "a", .data = "x", .localExtra = ut}}));
  ASSERT_EQ(zip2->GetEntry(0, info), kZipOk);
  EXPECT_EQ(info.modificationTime, filetimeOfUtc(2023, 11, 14, 22, 13, 20));
  EXPECT_EQ(info.accessTime, dos);
  EXPECT_EQ(info.creationTime, dos);

  // Access time flagged but cut off by the block's end: ignored.
  std::string cut;
  test::put16(cut, 0x5455);
  // Seven bytes: the flags, a whole modification time and two bytes of an access time. The access
  // time would need bytes 5 to 8 of the block, which ends after byte 6.
  test::put16(cut, 7);
  cut += '\x03';
  test::put32(cut, 1700000000);
  cut += "\x01\x02";
  auto zip3 = open(buildZip({{.name = "a", .data = "x", .localExtra = cut}}));
  ASSERT_EQ(zip3->GetEntry(0, info), kZipOk);
  EXPECT_EQ(info.accessTime, dos);
}

TEST(ZipArchive, AttributesFollowTheExternalBits) {
  // The last two rows set bit 23 because its absence alone would add read-only. In the final row,
  // read-only therefore comes from the low bit 0x01.
  struct Case {
    uint32_t external;
    uint32_t expected;
  } cases[] = {
      {0x81A40000, 0x80},         // rw-r--r-- file
      {0x81240000, 0x81},         // r--r--r--: owner-write clear -> read-only
      {0x41ED0010, 0x90},         // directory, by both bits
      {0x00800000 | 0x20, 0xA0},  // archive
      {0x00800000 | 0x07, 0x87},  // read-only, hidden, system
  };
  for (const auto& c : cases) {
    auto zip = open(buildZip({{.name = "a", .data = "x", .externalAttributes = c.external}}));
    ZipEntryInfo info;
    ASSERT_EQ(zip->GetEntry(0, info), kZipOk);
    EXPECT_EQ(info.attributes, c.expected) << std::hex << c.external;
  }
}

// Close drops the reader, and the calls below test for it before they look at index or buffer. A
// second Close reports kZipNotReadable and does no harm.
TEST(ZipArchive, ClosedArchiveAnswersNotReadable) {
  auto zip = open(buildZip({{.name = "a", .data = "x"}}));
  EXPECT_EQ(zip->Close(), kZipOk);
  ZipEntryInfo info;
  EXPECT_EQ(zip->GetEntry(0, info), kZipNotReadable);
  char c;
  EXPECT_EQ(zip->ReadEntry(0, &c, 1), kZipNotReadable);
  EXPECT_EQ(zip->Close(), kZipNotReadable);
}

}  // namespace
}  // namespace kestrix
