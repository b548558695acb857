// fstool xfer: a leech made from a fixture seed ends identical, with its figures printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "testing/filestore/fstool_run.h"
#include "testing/filestore/image_builder.h"

TEST(FstoolCli, XferCopiesTheSeedAndReportsItsFigures) {
  const std::string seed = testimg::fresh_dir("xfer_seed");
  const std::string leech = testimg::fresh_dir("xfer_leech") + "/copy";
  const std::string scratch = testimg::fresh_dir("xfer_scratch");
  std::string big;
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7919 % 251);
  testimg::ImageSpec spec;
  spec.files = {{u"bin", u"game.exe", big}, {u"", u"readme.txt", std::string(5000, 'r') + "end"}};
  testimg::write_folder(seed, spec);

  testimg::ToolRun run = testimg::run_fstool({"xfer", seed, leech, "--window", "2"}, scratch);
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(testimg::value_of(run.out, "bytes"), "105003");
  EXPECT_EQ(testimg::value_of(run.out, "bitmap"), "full");
  EXPECT_EQ(testimg::value_of(run.out, "mismatched_keys"), "0");
  EXPECT_FALSE(testimg::value_of(run.out, "throughput_mb_s").empty());
  std::ifstream copied(leech + "/bin/game.exe", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), big);

  EXPECT_EQ(testimg::run_fstool({"xfer", seed}, scratch).code, 2);
}

// Files that never travel (36 bytes or less, or patterns only) are written into a fresh leech
// as a fresh install writes them; the leech then equals the seed, not just its bitmap.
TEST(FstoolCli, XferCompletesFilesThatNeverTravel) {
  const std::string seed = testimg::fresh_dir("xfer_small_seed");
  const std::string leech = testimg::fresh_dir("xfer_small_leech") + "/copy";
  const std::string scratch = testimg::fresh_dir("xfer_small_scratch");
  std::string ab;
  while (ab.size() < 70000) ab += "ab";
  const std::pair<std::string, std::string> files[] = {
      {"z", std::string(1048576, '\0')},                                   // zeros only
      {"sub/ab.pat", ab},                                                    // a two-byte pattern
      {"r", testimg::random_bytes(100000, 9)},                               // travels
      {"mixed", std::string(32768, '\0') + testimg::random_bytes(40000, 10)},  // one pattern sector
      {"t", "t\n"},
      {"sub/deep/36", std::string(36, 'x')},
      {"empty", ""},
  };
  for (const auto& [name, data] : files) testimg::write_file(seed + "/" + name, data.data(), data.size());
  ASSERT_EQ(testimg::run_fstool({"create", seed}, scratch).code, 0);

  const testimg::ToolRun run = testimg::run_fstool({"xfer", seed, leech}, scratch);
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(testimg::value_of(run.out, "bitmap"), "full");
  for (const auto& [name, data] : files) {
    EXPECT_TRUE(std::filesystem::is_regular_file(leech + "/" + name)) << name;
    EXPECT_TRUE(testimg::read_text(leech + "/" + name) == data) << name;  // no megabyte in the log
  }
}
