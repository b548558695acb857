// fstool over a fixture folder: commit with and without a digest, info on both image forms,
// import and prune.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "swarmelcore/tests/image_builder.h"

namespace {

// code stays -1 when the tool cannot be started, the wait fails or a signal ends it, so such a run
// never passes for an exit code of 0, 1 or 2.
struct ToolRun {
  int code = -1;
  std::string out;
};

ToolRun fstool(const std::vector<std::string>& args, const std::string& scratch) {
  std::vector<std::string> argv{std::string(KX_BIN_DIR) + "/fstool"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions options;
  options.outputFile = scratch + "/fstool.out";
  // Without this, a run that produces no file could be judged by the text of the run before it.
  std::filesystem::remove(options.outputFile);
  pid_t pid = 0;
  ToolRun run;
  if (platform::spawnProcess(argv, options, pid) != 0) return run;
  platform::ProcessExit exit;
  if (platform::waitProcess(pid, 30000, exit) != 0) return run;
  run.code = exit.signalled ? -1 : exit.code;
  std::ifstream in(options.outputFile);
  std::stringstream ss;
  ss << in.rdbuf();
  run.out = ss.str();
  return run;
}

// Keeps just the lines that begin with "slot", so the info of two image forms can be compared
// without the fields in which they differ, such as form and present_sectors.
std::string slot_lines(const std::string& info) {
  std::istringstream in(info);
  std::string line, slots;
  while (std::getline(in, line))
    if (line.rfind("slot", 0) == 0) slots += line + "\n";
  return slots;
}

// Takes the first place where key is followed by a space, anywhere in the text, skips the padding
// and returns the rest of that line: "form   raw" gives "raw" for "form". A missing key gives an
// empty string.
std::string value_of(const std::string& out, const std::string& key) {
  auto at = out.find(key + " ");
  if (at == std::string::npos) return {};
  at = out.find_first_not_of(' ', at + key.size());
  return out.substr(at, out.find('\n', at) - at);
}

}  // namespace

TEST(FstoolCli, CommitInfoImportPrune) {
  const std::string dir = testimg::fresh_dir("fstool");
  const std::string scratch = testimg::fresh_dir("fstool_scratch");
  testimg::ImageSpec spec;
  spec.files = {{u"bin", u"game.exe", std::string(40000, 'g') + "end"}, {u"", u"cfg.ini", "a=1"}};
  spec.resource_id = 77;
  testimg::write_folder(dir, spec);
  // Written outside the spec, as the file that prune has to remove while game.exe stays.
  testimg::write_file(dir + "/stale.tmp", "x", 1);

  ToolRun dry = fstool({"commit", dir}, scratch);
  EXPECT_EQ(dry.code, 0);
  EXPECT_NE(dry.out.find("files=0/123 bytes=0/1234567"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("files=123/123 bytes=1234567/1234567"), std::string::npos) << dry.out;

  ToolRun commit = fstool({"commit", dir, "--digest"}, scratch);
  ASSERT_EQ(commit.code, 0) << commit.out;
  // The id printed here is the reference for the container's slot0 and for the later import.
  const std::string id = value_of(commit.out, "content_id");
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
  // The forms agree on their slots but not on presence: the container records no sector as
  // present, the raw image records both.
  EXPECT_EQ(value_of(tor.out, "present_sectors"), "0");
  EXPECT_EQ(value_of(fpt.out, "present_sectors"), "2");
  EXPECT_EQ(value_of(fpt.out, "complete_files"), "2");

  ToolRun import = fstool({"import", dir}, scratch);
  EXPECT_EQ(import.code, 0);
  EXPECT_EQ(value_of(import.out, "content_id"), id);
  // game.exe has 40,000 + 3 bytes and cfg.ini has 3, which makes 40,006.
  EXPECT_EQ(value_of(import.out, "present_bytes"), "40006");

  EXPECT_EQ(fstool({"prune", dir}, scratch).code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/stale.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/bin/game.exe"));

  // Exit codes tell the failures apart: 1 for an image that does not exist, 2 for an unknown
  // option.
  EXPECT_EQ(fstool({"info", dir + "/nothing.tor"}, scratch).code, 1);
  EXPECT_EQ(fstool({"commit", dir, "--bogus"}, scratch).code, 2);
}
