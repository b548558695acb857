/*
 * Drives log_writer on real files and reads back the raw bytes: a two-byte mark, then UTF-16
 * little-endian lines, each led by a 19-unit time prefix. The fixture opens a fresh log per test
 * and units() decodes what was written, so the tests count in units and a unit's file offset is
 * twice its index plus 2. The last tests cover logs that cannot be opened or written, and log
 * names built from program and library paths.
 */
#include "enginecommon/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "enginecommon/engine_log_name.h"

namespace {

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/logwriter.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/x.swarmelcore.log";
    ASSERT_TRUE(log_.open(path_));
  }
  void TearDown() override {
    log_.close();
    std::filesystem::remove_all(dir_);
  }
  // Reads through a second handle while log_ is still open, so the tests rely on a line being
  // visible in the file once printf returns.
  std::string bytes() {
    std::ifstream f(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // The file's UTF-16 units from offset `from` (bytes), as UTF-16.
  std::u16string units(size_t from = 2) {
    // The default start of 2 skips the mark; an odd last byte would be left out, as it makes no
    // whole unit.
    std::string b = bytes();
    std::u16string u;
    for (size_t i = from; i + 1 < b.size(); i += 2)
      u.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8));
    return u;
  }
  static std::string ascii(std::u16string_view u) { return std::string(u.begin(), u.end()); }
  // "YYMMDD.hhmmss.mmm> "
  static bool is_prefix(std::string_view p) {
    const std::string_view shape = "000000.000000.000> ";
    if (p.size() != shape.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (shape[i] == '0' ? (p[i] < '0' || p[i] > '9') : p[i] != shape[i]) return false;
    return true;
  }

  std::string dir_, path_;
  log_writer log_;
};

TEST_F(LogWriterTest, MarkPrefixAndUtf8ArgumentsAsUtf16) {
  log_.printf(0, "%s start %u.\r\n", "x.swarmelcore", 7u);
  log_.printf(0, "err(%u): open(%s).\r\n", 5u, "/srv/游戏/ö.pak");
  std::string b = bytes();
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(b[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(b[1]), 0xFE);
  std::u16string u = units();
  std::u16string first = u"x.swarmelcore start 7.\r\n";
  std::u16string second = u"err(5): open(/srv/游戏/ö.pak).\r\n";
  ASSERT_EQ(u.size(), 19 + first.size() + 19 + second.size());
  EXPECT_TRUE(is_prefix(ascii(u.substr(0, 19)))) << ascii(u.substr(0, 19));
  EXPECT_TRUE(is_prefix(ascii(u.substr(19 + first.size(), 19))));
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char today[16];
  strftime(today, sizeof today, "%y%m%d.%H", &local);
  EXPECT_EQ(ascii(u.substr(0, 9)), today) << "two-digit year, month from 1, local time";
  EXPECT_EQ(u.substr(19, first.size()), first);
  EXPECT_EQ(u.substr(19 + first.size() + 19), second);
}

TEST_F(LogWriterTest, LevelsAboveTheLimitAreDropped) {
  for (uint32_t level : {0u, 5u, 6u, 100u}) log_.printf(level, "L%u;", level);
  std::u16string u = units();
  EXPECT_NE(u.find(u"L5;"), std::u16string::npos);
  EXPECT_EQ(u.find(u"L6;"), std::u16string::npos);
  EXPECT_EQ(u.find(u"L100;"), std::u16string::npos);
  // Two lines remain, each a 19-unit prefix plus three units, "L0;" and "L5;".
  EXPECT_EQ(u.size(), 2 * 19 + 6u);
}

// 444 units fit the line; from 445 on only the prefix less its last character is written.
// The unit count is UTF-16, so one character outside the BMP counts twice.
TEST_F(LogWriterTest, OverlongMessageLeavesEighteenPrefixUnits) {
  struct Case {
    std::string message;
    size_t units_written;
  } cases[] = {
      {std::string(444, 'a'), 19 + 444},
      {std::string(445, 'a'), 18},
      {std::string(443, 'a') + "😀", 18},
      {std::string(442, 'a') + "😀", 19 + 444},
      {std::string(5000, 'a'), 18},
  };
  // Start of the current case's output in units. The log grows across the cases, so each one is
  // measured from where the one before ended.
  size_t at = 0;
  for (const auto& c : cases) {
    log_.printf(0, "%s", c.message.c_str());
    std::u16string u = units();
    ASSERT_EQ(u.size(), at + c.units_written) << c.message.size();
    EXPECT_EQ(u[at + 17], u'>');
    at += c.units_written;
  }
}

TEST_F(LogWriterTest, WrapsBehindTheMarkAndKeepsOlderBytes) {
  const std::string filler(100, 'o');  // lines of 119 units = 238 bytes
  uint64_t size = 2;
  // A line is 19 + 100 units, 238 bytes. The loop stops once the end of the file lies beyond the
  // wrap size, so the next line is the first to start past the limit and has to go back to offset
  // 2.
  while (size <= log_writer::kDefaultWrapSize) {
    log_.printf(0, "%s", filler.c_str());
    size += 238;
  }
  ASSERT_EQ(std::filesystem::file_size(path_), size);
  log_.printf(0, "%s", std::string(10, 'n').c_str());  // position passed the wrap size: back to 2
  log_.printf(0, "%s", std::string(10, 'm').c_str());
  EXPECT_EQ(std::filesystem::file_size(path_), size);
  std::u16string u = units();
  EXPECT_EQ(u.substr(19, 10), std::u16string(10, u'n'));
  EXPECT_EQ(u.substr(29 + 19, 10), std::u16string(10, u'm'));
  // The two short lines take 2 x (19 + 10) = 58 units, which leaves 119 - 58 = 61 filler units of
  // the first old line.
  EXPECT_EQ(u.substr(58, 61), std::u16string(61, u'o'));  // rest of the overwritten first line
}

TEST(LogWriter, UnwritableLogClosesAndDropsLines) {
  uint32_t error = 0;
  log_writer missing_dir;
  EXPECT_FALSE(missing_dir.open("/nonexistent-dir/x.log", &error));
  EXPECT_EQ(error, 3u);  // the folder is missing: path not found
  // Logging after a failed open has to be harmless, as callers need not check is_open() first.
  missing_dir.printf(0, "dropped\r\n");
  EXPECT_FALSE(missing_dir.is_open());

  log_writer full;  // the mark cannot be written to a full device
  EXPECT_FALSE(full.open("/dev/full", &error));
  EXPECT_EQ(error, 112u);
  EXPECT_FALSE(full.is_open());
}

// The program part is the base name cut to 31 characters; the library part loses its "lib" and its
// ".so" ending with any version. "libsome.solver.so" guards against cutting at the first ".so",
// which lies inside ".solver", and "tests" has nothing to strip.
TEST(EngineLogName, ProgramNameWithLibraryStem) {
  struct Case {
    const char* program;
    const char* library;
    const char* name;
  } cases[] = {
      {"/opt/t/tarnelservice/swarmelsrv", "/opt/t/tarnelservice/libswarmelcore.so", "swarmelsrv.swarmelcore"},
      {"/usr/bin/kestrix", "/x/libswarmelapi.so.1.2", "kestrix.swarmelapi"},
      {"x", "libswarmelcore.so", "x.swarmelcore"},
      {"/b/a_program_name_longer_than_31_chars", "/b/libsome.solver.so", "a_program_name_longer_than_31_c.some.solver"},
      {"/b/tests", "/b/tests", "tests.tests"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_log_name(c.program, c.library), c.name) << c.program;
}

}  // namespace
