/*
 * Runs the kxtool program against a fake game-menu server on the loopback address and checks its
 * printed status, its exit code and the requests that arrived.
 */
#include <gtest/gtest.h>

#include "kestrix/common/tests/run_program.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/netns/private_network.h"

namespace {
const std::string kKxtool = std::string(KX_BIN_DIR) + "/kxtool";
}

TEST(KxtoolNet, PkgExecPrintsTheReplyStatusAndFailsOnNonZero) {
  fakes::FakeGameMenu fake("127.0.0.1", testing::testPort(12200));
  const std::string port = std::to_string(fake.port());
  auto ok = runProgram({kKxtool, "pkg-exec", "127.0.0.1", port, "select 1"});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "status=0\n");

  fakes::GameMenuScript refused;
  refused.status = 5;
  fake.setScript(refused);
  auto bad = runProgram({kKxtool, "pkg-exec", "127.0.0.1", port, "select 2"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_EQ(bad.out, "status=5\n");

  // The refused request is recorded too, so index 1 is the second run.
  auto got = fake.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].sql, "select 2");
  EXPECT_EQ(got[1].magic, 0x2E767972u);
  EXPECT_EQ(got[1].version, 257u);

  // Port 1 has no fake behind it, so this run must fail without a reply.
  EXPECT_NE(runProgram({kKxtool, "pkg-exec", "127.0.0.1", "1", "select 1"}).exitCode, 0);
}
