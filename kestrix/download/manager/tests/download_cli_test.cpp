// kxtool download: what it refuses before it touches the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/common/tests/run_program.h"
#include "platform/tests/test_dir.h"

namespace {

const std::string kKxtool = std::string(KX_BIN_DIR) + "/kxtool";

TEST(DownloadCli, RefusesBadArgumentsAndAMissingDisk) {
  platform_test::TestDir dir;
  // A disk setting without a letter yields no game disk, so even a correct command line cannot get
  // as far as a download.
  platform_test::writeFile(dir.file("config.ini"), "[config]\ndisk=$\n");
  // Each list breaks one rule, such as a two-letter disk, an option without its value, a zero
  // tick, game 0 or a misspelt option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"x1"}, {"--disk", "DE"}, {"--disk"}, {"--tick-ms", "0"}, {"--minute-s", "x"},
        {"0"}, {"--frce"}}) {
    std::vector<std::string> argv{kKxtool, "--datadir", dir.path(), "download"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = runProgram(argv);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_NE(r.err.find("usage: kxtool"), std::string::npos) << r.err;
  }
  // These arguments are valid. The exit code is 2 again, so only the message tells this refusal
  // from a usage error.
  const ProgramResult noDisk = runProgram({kKxtool, "--datadir", dir.path(), "download", "8006"});
  EXPECT_EQ(noDisk.exitCode, 2);
  EXPECT_NE(noDisk.err.find("no game disk"), std::string::npos) << noDisk.err;
}

}  // namespace
