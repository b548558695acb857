// kxtool task disk and kxtool engine folder, run as an administrator runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrix/common/tests/run_program.h"
#include "kestrix/common/zip/tests/zip_builder.h"
#include "platform/tests/test_dir.h"

namespace {

// The tests start the built program as a separate process, so they can judge it by exit code,
// standard output and standard error alone.
const std::string kKxtool = std::string(KX_BIN_DIR) + "/kxtool";

}  // namespace

// KX_FREE_BYTES reaches the child process through the environment and gives both disks the same 5
// GiB, so the results depend on the rules of the choice and not on the machine.
TEST(TaskCli, DiskOfAGame) {
  platform_test::TestDir dir;
  std::filesystem::create_directories(dir.file("d"));
  std::filesystem::create_directories(dir.file("e/games"));
  // No service answers on port 1: the catalogue comes from "history".
  platform_test::writeFile(dir.file("config.ini"),
                           "[config]\nszUrl=http://127.0.0.1:1/login/checkVersion\nPlurl=http://127.0.0.1:1/xml/\n"
                           "disk=de\n[drives]\nD=" + dir.file("d") + "\nE=" + dir.file("e") + "\n");
  kestrix::test::ZipBuildEntry entry;
  entry.name = "list.xml";
  entry.data = platform_test::readFile(std::string(KX_SOURCE_DIR) + "/kestrix/catalogue/sync/tests/data/catalogue_small.xml");
  platform_test::writeFile(dir.file("history"), kestrix::test::buildZip({entry}));
  ::setenv("KX_FREE_BYTES", "5368709120", 1);

  // With equal space on D and E the tie goes to D.
  const ProgramResult automatic = runProgram({kKxtool, "--datadir", dir.path(), "task", "disk", "8006"});
  EXPECT_EQ(automatic.exitCode, 0) << automatic.err;
  EXPECT_EQ(automatic.out, "D:\\mydepot\\网络游戏\\英雄联盟\\\n");

  // The requested root wins over the automatic choice of D, and the game's folder goes directly
  // below it, without "mydepot".
  const ProgramResult root =
      runProgram({kKxtool, "--datadir", dir.path(), "task", "disk", "8006", "--root", "E:\\games"});
  EXPECT_EQ(root.exitCode, 0) << root.err;
  EXPECT_EQ(root.out, "E:\\games\\网络游戏\\英雄联盟\\\n");

  // F is not in "disk=de", so the requested root yields nothing and the automatic choice decides,
  // as if no root had been given.
  const ProgramResult offSet =
      runProgram({kKxtool, "--datadir", dir.path(), "task", "disk", "8006", "--root", "F:\\games"});
  EXPECT_EQ(offSet.out, "D:\\mydepot\\网络游戏\\英雄联盟\\\n");

  // A game missing from the catalogue exits with 1, which keeps it apart from the usage errors
  // below, which exit with 2.
  EXPECT_EQ(runProgram({kKxtool, "--datadir", dir.path(), "task", "disk", "77"}).exitCode, 1);
  ::unsetenv("KX_FREE_BYTES");
  // The rows are a missing id, an id that is no number and a misspelt option.
  for (auto args : {std::vector<std::string>{"task", "disk"}, {"task", "disk", "x"}, {"task", "disk", "1", "--rot", "D:\\"}}) {
    args.insert(args.begin(), kKxtool);
    EXPECT_EQ(runProgram(args).exitCode, 2);
  }
}

// Stub libraries are put where the program looks for the engine, yet they yield no interface, so
// each step has to fail with an answer and not hang or crash.
TEST(TaskCli, EngineFolderWithoutAnInterfaceAsksForARestart) {
  platform_test::TestDir dir;
  std::filesystem::create_directories(dir.file("tarnelservice"));
  std::filesystem::copy_file(STUB_SWARMELAPI_SO, dir.file("tarnelservice/libswarmelapi.so"));
  std::filesystem::copy_file(STUB_SWARMELCORE_SO, dir.file("tarnelservice/libswarmelcore.so"));
  for (const char* step : {"stop", "restart", "delete"}) {
    const ProgramResult r = runProgram({kKxtool, "--datadir", dir.path(), "engine", "folder", step, "8006"});
    EXPECT_EQ(r.exitCode, 1) << step;
    // Deletion names what it could not do; the others say only that they failed.
    EXPECT_EQ(r.out, std::string(step) == "delete"
                         ? "engine folders of 8006 not deleted: no engine interface (50)\n"
                         : "failed\n")
        << step;
    // The request for a restart goes to standard error, so standard output holds just the result.
    EXPECT_NE(r.err.find("   重启kestrix服务"), std::string::npos) << r.err;
  }
  // The data directory has no config.ini, so the drive lookup fails first, and the code is 3 and
  // not the 50 of a missing interface.
  const ProgramResult import =
      runProgram({kKxtool, "--datadir", dir.path(), "engine", "folder", "import", "8006", "D:\\x"});
  EXPECT_EQ(import.out, "导入任务[D:\\x]失败(3)\n");  // no drive D in [drives]
  EXPECT_EQ(runProgram({kKxtool, "--datadir", dir.path(), "engine", "folder", "import", "8006"}).exitCode, 2);
  EXPECT_EQ(runProgram({kKxtool, "--datadir", dir.path(), "engine", "folder", "pause", "8006"}).exitCode, 2);
}
