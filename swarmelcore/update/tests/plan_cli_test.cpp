// fstool plan end to end: a fresh install (only the seed's container, plan, transfer) ends equal
// to the seed, and planning an unchanged folder reads little beyond its two images.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "platform/process.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"
#include "testing/filestore/fstool_run.h"
#include "testing/filestore/image_builder.h"
#include "testing/filestore/version_pair.h"

namespace {

namespace fs = std::filesystem;

// Planning insists on a margin of several GB free; the tool asks through the free-space seam.
struct PlentyOfSpace {
  PlentyOfSpace() { ::setenv("KX_FREE_BYTES", "1125899906842624", 1); }
  ~PlentyOfSpace() { ::unsetenv("KX_FREE_BYTES"); }
};

int run(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  platform::ProcessExit exit;
  if (platform::spawnProcess(argv, {}, pid) != 0 || platform::waitProcess(pid, 60000, exit) != 0) return -1;
  return exit.signalled ? -1 : exit.code;
}

TEST(PlanCli, FreshInstallEndsEqualToTheSeed) {
  PlentyOfSpace space;
  const std::string seed = testimg::fresh_dir("cli_seed"), leech = testimg::fresh_dir("cli_leech");
  const std::string scratch = testimg::fresh_dir("cli_scratch");
  const vpair::Pair p = vpair::make_pair(vpair::Change::kUnchanged, 21);
  for (const auto& f : p.v2.files) testimg::write_file(seed + "/" + testimg::disk_path(f), f.data.data(), f.data.size());
  ASSERT_EQ(testimg::run_fstool({"create", seed}, scratch).code, 0);
  fs::create_directories(fs::path(testimg::tag_file(leech, ".tor")).parent_path());
  fs::copy_file(testimg::tag_file(seed, ".tor"), testimg::tag_file(leech, ".tor"));

  const testimg::ToolRun plan = testimg::run_fstool({"plan", leech, "--mode", "9"}, scratch);
  ASSERT_EQ(plan.code, 0) << plan.out;
  EXPECT_EQ(testimg::value_of(plan.out, "status"), "8");
  const testimg::ToolRun xfer = testimg::run_fstool({"xfer", seed, leech}, scratch);
  ASSERT_EQ(xfer.code, 0) << xfer.out;
  EXPECT_EQ(testimg::value_of(xfer.out, "bytes"), testimg::value_of(plan.out, "下载"));
  EXPECT_EQ(run({"/usr/bin/diff", "-r", "-x", "a17e3c95d20b4f68e91c7d04b6a25f3e", seed, leech}), 0);
}

TEST(PlanCli, AnUnchangedFolderIsNotRead) {
  PlentyOfSpace space;
  const std::string dir = testimg::fresh_dir("cli_unchanged"), scratch = testimg::fresh_dir("cli_scratch2");
  vpair::install_for_update(dir, vpair::make_pair(vpair::Change::kUnchanged, 23, true));
  const uint64_t images = fs::file_size(testimg::tag_file(dir, ".tor")) + fs::file_size(testimg::tag_file(dir, ".fpt.bak"));

  const testimg::ToolRun plan = testimg::run_fstool({"plan", dir, "--mode", "9"}, scratch);
  ASSERT_EQ(plan.code, 0) << plan.out;
  EXPECT_EQ(testimg::value_of(plan.out, "下载"), "0");
  EXPECT_EQ(testimg::value_of(plan.out, "更名"), "0");
  const uint64_t rchar = std::stoull(testimg::value_of(plan.out, "rchar"));
  EXPECT_LT(rchar, images + (1u << 20)) << "the folder holds over 17 MiB";
}

// Sizes in an image are claims: a sum with the space margin saturates instead of wrapping to a
// figure the disk can meet, a total that is not the sum of the sizes is refused at load, and a
// refusal for space says how much it wanted.
TEST(PlanCli, SpaceChecksDoNotWrapAndRefusalsSayWhatTheyNeed) {
  const std::string seed = testimg::fresh_dir("cli_space_seed"), scratch = testimg::fresh_dir("cli_space_scratch");
  testimg::ImageSpec spec;
  spec.files = {{u"", u"data.bin", testimg::random_bytes(100000, 7)}, {u"sub", u"note.txt", "note"}};
  testimg::write_folder(seed, spec);
  swarmel::TorrentImage sealed;
  ASSERT_EQ(swarmel::load_torrent_image(testimg::tag_file(seed, ".tor"), sealed), 0u);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> forge;
    const char* free_bytes;
    int result;
    const char* needed;  // the 需要磁盘剩余 line, nullptr when there is none
  };
  const Case cases[] = {
      {"enough space", [](auto&) {}, "5368709120", 0, nullptr},
      {"too little space", [](auto&) {}, "1073741824", 112, "4294967296"},
      {"planning bytes that wrap with the margin",
       [](auto& b) { swarmel::store_u64(&b[swarmel::header::kPlanningBytes], 0xFFFFFFFF00000002ull); }, "5368709120",
       112, "18446744073709551615"},
      {"total bytes of 2^64 - 1, digest recomputed",
       [](auto& b) {
         swarmel::store_u64(&b[swarmel::header::kTotalBytes], UINT64_MAX);
         swarmel::content_digest(b.data());
       },
       "5368709120", 13, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string leech = testimg::fresh_dir("cli_space_leech" + std::to_string(n++));
    std::vector<uint8_t> image = sealed.bytes;
    c.forge(image);
    std::vector<uint8_t> container = testimg::make_container(image);
    container.resize(container.size() + swarmel::kContainerFileTail, 0);
    fs::create_directories(fs::path(testimg::tag_file(leech, ".tor")).parent_path());
    testimg::write_file(testimg::tag_file(leech, ".tor"), container.data(), container.size());

    ::setenv("KX_FREE_BYTES", c.free_bytes, 1);
    const testimg::ToolRun plan = testimg::run_fstool({"plan", leech, "--mode", "0"}, scratch);
    ::unsetenv("KX_FREE_BYTES");
    EXPECT_EQ(testimg::value_of(plan.out, "result"), std::to_string(c.result)) << c.what << "\n" << plan.out;
    EXPECT_EQ(testimg::value_of(plan.out, "需要磁盘剩余"), c.needed ? c.needed : "") << c.what;
    if (c.result == 0) EXPECT_EQ(testimg::value_of(plan.out, "下载"), "100000") << c.what;
  }
}

}  // namespace
