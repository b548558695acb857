// fstool over a fixture folder: commit with and without a digest, info on both image forms,
// import and prune.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/filestore/fstool_run.h"
#include "testing/filestore/image_builder.h"

namespace {

using testimg::ToolRun;
using testimg::value_of;

testimg::ToolRun fstool(const std::vector<std::string>& args, const std::string& scratch) {
  return testimg::run_fstool(args, scratch);
}

// Keeps the lines that begin with "slot"; rfind with position 0 is a prefix test. What is left
// describes the content, so it can be compared between a container and a raw image, whose form and
// present counts differ.
std::string slot_lines(const std::string& info) {
  std::istringstream in(info);
  std::string line, slots;
  while (std::getline(in, line))
    if (line.rfind("slot", 0) == 0) slots += line + "\n";
  return slots;
}

}  // namespace

TEST(FstoolCli, CommitInfoImportPrune) {
  const std::string dir = testimg::fresh_dir("fstool");
  const std::string scratch = testimg::fresh_dir("fstool_scratch");
  testimg::ImageSpec spec;
  // The sizes are 40,003 and 3 bytes, hence the 40,006 present bytes import reports below.
  spec.files = {{u"bin", u"game.exe", std::string(40000, 'g') + "end"}, {u"", u"cfg.ini", "a=1"}};
  spec.resource_id = 77;
  testimg::write_folder(dir, spec);
  testimg::write_file(dir + "/stale.tmp", "x", 1);

  ToolRun dry = fstool({"commit", dir}, scratch);
  EXPECT_EQ(dry.code, 0);
  // Without --digest the tool prints the fixed totals of the rehearsal, not the folder's 2 files.
  EXPECT_NE(dry.out.find("files=0/123 bytes=0/1234567"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("files=123/123 bytes=1234567/1234567"), std::string::npos) << dry.out;

  ToolRun commit = fstool({"commit", dir, "--digest"}, scratch);
  ASSERT_EQ(commit.code, 0) << commit.out;
  const std::string id = value_of(commit.out, "content_id");
  // 16 bytes in hex give 32 digits.
  ASSERT_EQ(id.size(), 32u) << commit.out;

  ToolRun tor = fstool({"info", testimg::tag_file(dir, ".tor")}, scratch);
  ToolRun fpt = fstool({"info", testimg::tag_file(dir, ".fpt")}, scratch);
  ASSERT_EQ(tor.code, 0);
  ASSERT_EQ(fpt.code, 0);
  EXPECT_EQ(value_of(tor.out, "form"), "container");
  EXPECT_EQ(value_of(fpt.out, "form"), "raw");
  EXPECT_EQ(slot_lines(tor.out), slot_lines(fpt.out));
  EXPECT_EQ(value_of(tor.out, "slot0 content_id"), id);
  EXPECT_EQ(value_of(tor.out, "slot1 resource_id"), "77");
  // The container is saved in its normalised form, which marks no sector present.
  EXPECT_EQ(value_of(tor.out, "present_sectors"), "0");
  // game.exe needs two sectors, 32,768 + 7,235 bytes. The 3-byte cfg.ini adds none to this count
  // but does count as a complete file.
  EXPECT_EQ(value_of(fpt.out, "present_sectors"), "2");
  EXPECT_EQ(value_of(fpt.out, "complete_files"), "2");

  ToolRun import = fstool({"import", dir}, scratch);
  EXPECT_EQ(import.code, 0);
  EXPECT_EQ(value_of(import.out, "content_id"), id);
  EXPECT_EQ(value_of(import.out, "present_bytes"), "40006");

  EXPECT_EQ(fstool({"prune", dir}, scratch).code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/stale.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/bin/game.exe"));

  // A file that cannot be loaded ends with code 1, an unknown option with code 2.
  EXPECT_EQ(fstool({"info", dir + "/nothing.tor"}, scratch).code, 1);
  EXPECT_EQ(fstool({"commit", dir, "--bogus"}, scratch).code, 2);
}
