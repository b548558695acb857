// kxtool task run as an administrator runs it, over the stand-in client library whose service
// never hands out an interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrix/common/tests/run_program.h"
#include "kestrix/common/zip/tests/zip_builder.h"
#include "platform/tests/test_dir.h"

namespace {

// Runs the built kxtool as a child process on a temporary data directory and checks its exit codes
// and output. The directory is filled in stages, first without the client libraries, then without
// the game's row, then with both, so each run gets one step further before it ends. The stages
// build on each other and cannot be reordered. A run that fails gives 1 and a bad command line
// gives 2.
const std::string kKxtool = std::string(KX_BIN_DIR) + "/kxtool";

}  // namespace

TEST(TaskRunCli, RunsOneTaskAndPrintsItsLines) {
  platform_test::TestDir dir;
  std::filesystem::create_directories(dir.file("d"));
  platform_test::writeFile(dir.file("config.ini"),
                           "[config]\nszUrl=http://127.0.0.1:1/login/checkVersion\nPlurl=http://127.0.0.1:1/xml/\n"
                           "disk=d\n[drives]\nD=" + dir.file("d") + "\n");
  // The history file is a zip with the single entry list.xml; having it there does not put game
  // 8006 into the database, as the second run shows.
  kestrix::test::ZipBuildEntry entry;
  entry.name = "list.xml";
  entry.data = platform_test::readFile(std::string(KX_SOURCE_DIR) + "/kestrix/catalogue/sync/tests/data/catalogue_small.xml");
  platform_test::writeFile(dir.file("history"), kestrix::test::buildZip({entry}));

  // Run before the libraries are copied in, so binding them is what fails.
  const ProgramResult noEngine = runProgram({kKxtool, "--datadir", dir.path(), "task", "run", "8006"});
  EXPECT_EQ(noEngine.exitCode, 1);
  EXPECT_NE(noEngine.err.find("could not be bound"), std::string::npos) << noEngine.err;

  std::filesystem::create_directories(dir.file("tarnelservice"));
  std::filesystem::copy_file(STUB_SWARMELAPI_SO, dir.file("tarnelservice/libswarmelapi.so"));
  std::filesystem::copy_file(STUB_SWARMELCORE_SO, dir.file("tarnelservice/libswarmelcore.so"));
  const ProgramResult unknown = runProgram({kKxtool, "--datadir", dir.path(), "task", "run", "8006"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("game 8006 is not in the local game database"), std::string::npos) << unknown.err;

  const ProgramResult insert = runProgram({kKxtool, "--datadir", dir.path(), "db", "exec",
                                           "INSERT INTO tGameList(gid,gname,gsvrpath,idcver,torrent) "
                                           "VALUES(8006,'英雄','',1,'8006-1-00')"});
  // The next run needs this row, so a failed insert ends the test here.
  ASSERT_EQ(insert.exitCode, 0) << insert.err;
  const ProgramResult run =
      runProgram({kKxtool, "--datadir", dir.path(), "task", "run", "8006", "--minute-s", "1"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The stand-in's service gives no interface: the task ends before its procedure.
  EXPECT_NE(run.out.find("重启kestrix服务\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[8006:英雄]: 下载终止\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n下载错误 0% 0 B/s\n"), std::string::npos) << run.out;

  // In turn: no id, an id that is no number, an option without its value, a value of 0 and an
  // unknown option.
  for (auto args : {std::vector<std::string>{"task", "run"}, {"task", "run", "x"}, {"task", "run", "1", "--minute-s"},
                    {"task", "run", "1", "--minute-s", "0"}, {"task", "run", "1", "--minutes", "2"}}) {
    // The list's elements are const, so the loop takes copies to put the program path in front.
    args.insert(args.begin(), kKxtool);
    EXPECT_EQ(runProgram(args).exitCode, 2);
  }
}
