// fstool xfer: a leech made from a fixture seed ends identical, with its figures printed.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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
