// kxtool cloud announce against the fake cloud game-menu program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrix/common/tests/run_program.h"
#include "platform/ini.h"
#include "platform/tests/test_dir.h"

namespace {
const std::string kKxtool = buildProgram("kxtool");
const std::string kFake = std::string(KX_BIN_DIR) + "/fake-cloudmenu";
}  // namespace

// Goes through the real programs: the game is stored with the tool's own db command, announced by
// a second run, and checked from the text that the fake prints. The refused case at the end
// depends on the fake having been stopped.
TEST(KxtoolCloud, AnnounceSendsTheStoredGameWithItsIcon) {
  platform_test::TestDir dir;
  const std::string disk = dir.file("disk");
  std::filesystem::create_directories(disk + "/games/8006");
  // 70000 bytes make two blocks, 61440 and 8560, so the last one is logged with offset=61440
  // size=8560.
  platform_test::writeFile(disk + "/games/8006/8006.ico", std::string(70000, 'i'));
  platform::writeProfileString("drives", "D", disk, dir.file("config.ini"));
  auto insert = runProgram({kKxtool, "--datadir", dir.path(), "db", "exec",
                            "INSERT INTO tGameList(GID,gname,gsvrpath,gupdatetime) "
                            "VALUES(8006,'Game','D:\\games\\8006\\',1700000000)"});
  ASSERT_EQ(insert.exitCode, 0) << insert.err;

  const std::string bportFile = dir.file("b.port");
  // Port 0 lets the system choose free ports. The icon port comes back through a file, since the
  // fixture class reports just the first one.
  BackgroundServer fake({kFake, "--addr", "127.0.0.1", "--port", "0", "--bport", "0", "--bport-file", bportFile},
                        dir.path(), "cloud");
  ASSERT_NE(fake.port(), 0u);
  std::string bport;
  std::ifstream(bportFile) >> bport;

  // The list has empty items and repeats the main address; the accepts=1 and most-concurrent=1
  // lines below show that this opens no extra connection.
  auto ok = runProgram({kKxtool, "--datadir", dir.path(), "cloud", "announce", "8006", "--main", "127.0.0.1",
                        "--broadcast", ";127.0.0.1;;", "--dport", fake.portText(), "--bport", bport});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "result=1\n");
  // Stopping yields the complete output and also frees both ports, which the refused run below
  // relies on.
  const std::string out = fake.stop();
  EXPECT_NE(out.find("game port=" + fake.portText() + " gid=8006 "), std::string::npos) << out;
  EXPECT_NE(out.find("icon port=" + bport + " name=8006.ico offset=61440 size=8560\n"), std::string::npos) << out;
  EXPECT_NE(out.find("refresh port=" + bport + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("port " + fake.portText() + ": accepts=1 most-concurrent=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("port " + bport + ": accepts=1 most-concurrent=1\n"), std::string::npos) << out;

  // A refused main server, an unknown game, a missing --main.
  auto refused = runProgram({kKxtool, "--datadir", dir.path(), "cloud", "announce", "8006", "--main", "127.0.0.1",
                             "--dport", fake.portText(), "--bport", bport});
  // A failed announcement still prints its result but exits with 1; an unknown game exits with 1
  // too, while a missing option gives 2.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "result=-10061\n");
  EXPECT_EQ(runProgram({kKxtool, "--datadir", dir.path(), "cloud", "announce", "9999", "--main", "127.0.0.1"}).exitCode,
            1);
  EXPECT_EQ(runProgram({kKxtool, "--datadir", dir.path(), "cloud", "announce", "8006"}).exitCode, 2);
}
