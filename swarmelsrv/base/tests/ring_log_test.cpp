/*
 * Checks the log file's life on a real directory: creation over old content, the level limit, a
 * failed creation, and closing by stop() or by the destructor. Each test hands RingLog its own
 * log_writer in place of the default, so the writer's state can be examined and no log is shared
 * between tests. The file is read only after the writer has closed it.
 */
#include "swarmelsrv/base/ring_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/tests/test_dir.h"
#include "platform/win_error.h"

namespace swarmelsrv {
namespace {

// The file's text from byte 2 on, UTF-16LE of ASCII read back as ASCII.
std::string asciiAfterMark(const std::string& bytes) {
  std::string out;
  // Keeps the low byte of each pair and skips the high one; the bound leaves out an odd last byte.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) out += bytes[i];
  return out;
}

TEST(RingLog, StartMakesTheFileAnewAndStopWritesTheExitLine) {
  platform_test::TestDir dir;
  std::filesystem::create_directories(dir.file("appdata/temp"));
  const std::string path = RingLog::pathIn(dir.path());
  EXPECT_EQ(path, dir.path() + "/appdata/temp/swarmelsrv.log");
  // The filler letter occurs in none of the lines that should be kept, so a single 'o' found later
  // means that something stayed which should not have.
  platform_test::writeFile(path, std::string(4096, 'o'));

  log_writer writer;
  RingLog ring(writer);
  ASSERT_EQ(ring.start(dir.path()), 0u);
  writer.printf(5, "detail\r\n");
  // One above the limit of 5, while the line before it sits exactly on the limit and is kept.
  writer.printf(6, "too detailed\r\n");
  ring.stop();
  EXPECT_FALSE(writer.is_open());

  const std::string bytes = platform_test::readFile(path);
  ASSERT_GE(bytes.size(), 2u);
  // The UTF-16LE byte order mark.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes.find('o'), std::string::npos) << "the old content is gone";
  const std::string text = asciiAfterMark(bytes);
  const std::size_t start = text.find("swarmelsrv64 start.\r\n");
  const std::size_t detail = text.find("detail\r\n");
  const std::size_t exit = text.find("swarmelsrv64 exit.\r\n");
  ASSERT_NE(start, std::string::npos) << text;
  ASSERT_NE(exit, std::string::npos) << text;
  EXPECT_LT(start, detail);
  EXPECT_LT(detail, exit);
  // "swarmelsrv64 exit." is 18 characters, and CR LF makes 20.
  EXPECT_EQ(exit + 20, text.size()) << "the exit line is the last";
  EXPECT_EQ(text.find("too detailed"), std::string::npos) << "level limit 5";
}

TEST(RingLog, AFileThatCannotBeMadeLeavesTheLogClosed) {
  platform_test::TestDir dir;
  log_writer writer;
  RingLog ring(writer);
  // The test directory has no appdata/temp, and start does not make it.
  EXPECT_EQ(ring.start(dir.path()), platform::kErrorPathNotFound);
  EXPECT_FALSE(writer.is_open());
  writer.printf(1, "dropped\r\n");
  // Stopping a log that never opened is allowed and must not create the file.
  ring.stop();
  EXPECT_FALSE(std::filesystem::exists(RingLog::pathIn(dir.path())));
}

TEST(RingLog, TheDestructorClosesALogStillOpen) {
  platform_test::TestDir dir;
  std::filesystem::create_directories(dir.file("appdata/temp"));
  log_writer writer;
  {
    RingLog ring(writer);
    ASSERT_EQ(ring.start(dir.path()), 0u);
  }
  EXPECT_FALSE(writer.is_open());
  // The missing exit line tells a close by the destructor from a regular stop().
  EXPECT_EQ(asciiAfterMark(platform_test::readFile(RingLog::pathIn(dir.path()))).find("exit"), std::string::npos);
}

}  // namespace
}  // namespace swarmelsrv
