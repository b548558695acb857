// kxtool game folder: the configured folder of a game from the kept catalogue archive when the
// catalogue service gives nothing, and the error line for a game not in it.
#include <gtest/gtest.h>

#include <string>

#include "kestrix/common/tests/run_program.h"
#include "kestrix/common/zip/tests/zip_builder.h"
#include "platform/tests/test_dir.h"

namespace {

const std::string kKxtool = std::string(KX_BIN_DIR) + "/kxtool";

}  // namespace

TEST(GameFolderCli, FolderFromTheKeptCatalogue) {
  platform_test::TestDir dir;
  // No service answers on port 1: the refresh falls back to "history".
  platform_test::writeFile(dir.file("config.ini"),
                           "[config]\nszUrl=http://127.0.0.1:1/login/checkVersion\nPlurl=http://127.0.0.1:1/xml/\n");
  kestrix::test::ZipBuildEntry entry;
  entry.name = "list.xml";
  entry.data = platform_test::readFile(std::string(KX_SOURCE_DIR) + "/kestrix/catalogue/sync/tests/data/catalogue_small.xml");
  platform_test::writeFile(dir.file("history"), kestrix::test::buildZip({entry}));

  const ProgramResult found = runProgram({kKxtool, "--datadir", dir.path(), "game", "folder", "8006"});
  EXPECT_EQ(found.exitCode, 0) << found.err;
  EXPECT_EQ(found.out, "网络游戏\\英雄联盟\n");

  const ProgramResult missing = runProgram({kKxtool, "--datadir", dir.path(), "game", "folder", "77"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("77不在游戏库中(游戏数=4)，获取配置路径失败"), std::string::npos) << missing.err;

  for (auto args : {std::vector<std::string>{"game", "folder"}, {"game", "folder", "x1"}, {"game", "folder", "1", "2"}}) {
    args.insert(args.begin(), kKxtool);
    EXPECT_EQ(runProgram(args).exitCode, 2);
  }
}
