#include <gtest/gtest.h>

#include "kestrix/common/tests/run_program.h"
#include "platform/tests/test_dir.h"
#include "testing/fake-catalogue/fake_catalogue.h"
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

  // One fake served both runs, so index 1 is the second request. Its magic 0x2E767972 is stored
  // low byte first as the bytes "ryv.".
  auto got = fake.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].sql, "select 2");
  EXPECT_EQ(got[1].magic, 0x2E767972u);
  EXPECT_EQ(got[1].version, 257u);

  EXPECT_NE(runProgram({kKxtool, "pkg-exec", "127.0.0.1", "1", "select 1"}).exitCode, 0);
}

TEST(KxtoolNet, HttpCommandsUseTheTwoClients) {
  fakes::FakeCatalogue fake("127.0.0.1", testing::testPort(9099));
  fake.serveVersionCheck("flag=1");
  fake.serveFile("/xml/list.zip", std::string(5000, 'q'));
  auto post = runProgram({kKxtool, "http-post", fake.baseUrl() + "/login/checkVersion", "version=0"});
  EXPECT_EQ(post.exitCode, 0);
  EXPECT_EQ(post.out, "flag=1");

  auto refused = runProgram({kKxtool, "http-post", "http://127.0.0.1:1/x", "a"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "Win32 Error(12029) Returned if connection to the server failed.\n");

  platform_test::TestDir dir;
  const std::string out = dir.file("list.zip");
  // The file was registered without a query string, so the fetch also shows that "?version=3" does
  // not spoil the match.
  auto get = runProgram({kKxtool, "http-get", fake.baseUrl() + "/xml/list.zip?version=3", out});
  EXPECT_EQ(get.exitCode, 0);
  EXPECT_EQ(platform_test::readFile(out), std::string(5000, 'q'));
  EXPECT_NE(runProgram({kKxtool, "http-get", fake.baseUrl() + "/xml/none.zip", out}).exitCode, 0);
}
