// kxtool sync-once against the fake catalogue service: exit status, log lines, and the peak
// memory of a refresh of a full-size catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "kestrix/catalogue/sync/tests/catalog_sync_fixture.h"
#include "kestrix/common/tests/run_program.h"

namespace {

const std::string kKxtool = std::string(KX_BIN_DIR) + "/kxtool";

// The tool runs as a separate process and finds the fake through the URLs in config.ini, so they
// are written before the first run. The data directory lasts as long as this object, so later runs
// see what earlier ones kept.
struct Service {
  Service() : fake("127.0.0.1", testing::testPort(9099)) {
    const std::string ini = dir.file("config.ini");
    platform::writeProfileString("config", "szUrl", fake.baseUrl() + "/login/checkVersion", ini);
    platform::writeProfileString("config", "Plurl", fake.baseUrl() + "/xml/", ini);
  }
  // The prefix goes in front of the tool, so {"/usr/bin/time", "-v"} runs the same refresh under
  // time.
  ProgramResult syncOnce(std::vector<std::string> prefix = {}) {
    prefix.insert(prefix.end(), {kKxtool, "--datadir", dir.path(), "sync-once"});
    return runProgram(prefix);
  }
  platform_test::TestDir dir;
  fakes::FakeCatalogue fake;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Exit status 0 means success, 1 a failed refresh, 2 a rejected command line and 3 a required
// upgrade. The steps share one data directory and their order matters: the first run leaves the
// archive that the failed download falls back on.
TEST(SyncOnceCli, ExitStatusTellsHowTheRefreshEnded) {
  Service s;
  s.fake.serveVersionCheck("flag=0&file=list.zip&version=5");
  s.fake.serveFile("/xml/list.zip", catalogueZip(platform_test::readFile(std::string(KX_SOURCE_DIR) +
                                                          "/kestrix/catalogue/sync/tests/data/catalogue_small.xml")));
  auto ok = s.syncOnce();
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(count(ok.err, "flush data success 0 rows"), 1u) << ok.err;
  EXPECT_TRUE(std::filesystem::exists(s.dir.file("history")));

  // This answer names no file, and the run still counts as a success.
  s.fake.serveVersionCheck("flag=1");
  EXPECT_EQ(s.syncOnce().exitCode, 0);

  // The download fails: the kept archive is merged, but the refresh did not succeed.
  s.fake.serveVersionCheck("flag=0&file=gone.zip&version=6");
  auto fallback = s.syncOnce();
  EXPECT_EQ(fallback.exitCode, 1);
  EXPECT_EQ(count(fallback.err, "flush data success 0 rows"), 1u) << fallback.err;

  // The sync's messages reach the log at error level.
  s.fake.serveVersionCheck("flag=0&file=bad.zip&version=7");
  s.fake.serveFile("/xml/bad.zip", "not an archive");
  auto corrupt = s.syncOnce();
  EXPECT_EQ(corrupt.exitCode, 1);
  EXPECT_NE(corrupt.err.find("[error] gamelist unzip gamelist file fail:0x200"), std::string::npos) << corrupt.err;

  s.fake.serveVersionCheck("flag=1702390132");
  auto upgrade = s.syncOnce();
  EXPECT_EQ(upgrade.exitCode, 3);
  EXPECT_NE(upgrade.err.find("软件版本: 软件版本需要升级"), std::string::npos) << upgrade.err;

  EXPECT_EQ(runProgram({kKxtool, "sync-once", "extra"}).exitCode, 2);
}

// The catalogue is generated by a separate process, so only the refresh is measured.
TEST(SyncOnceCli, FullCatalogueRefreshStaysUnder64MB) {
  Service s;
  const std::string xml = s.dir.file("c.xml"), zip = s.dir.file("c.zip");
  ASSERT_EQ(runProgram({"/usr/bin/python3", std::string(KX_SOURCE_DIR) + "/testing/catalogue/gen_catalogue.py", xml,
                        "--games", "5000", "--zip", zip})
                .exitCode,
            0);
  s.fake.serveVersionCheck("flag=0&file=list.zip&version=5");
  s.fake.serveFile("/xml/list.zip", platform_test::readFile(zip));
  auto run = s.syncOnce({"/usr/bin/time", "-v"});
  // time passes on the exit status of the program it runs, so this still checks the refresh.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(count(run.err, "flush data success 0 rows"), 1u);
  const std::string key = "Maximum resident set size (kbytes): ";
  // The tool's log and the report from time share standard error, so the figure is searched for by
  // its label.
  const size_t at = run.err.find(key);
  ASSERT_NE(at, std::string::npos) << run.err;
  const long peakKb = std::atol(run.err.c_str() + at + key.size());
  std::cout << "sync-once of 5000 games: peak RSS " << peakKb << " KB; archive " << std::filesystem::file_size(zip)
            << " bytes, XML " << std::filesystem::file_size(xml) << " bytes\n";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Skipping returns from the test here, after the figure has been printed but before the bound is
  // checked.
  GTEST_SKIP() << "peak memory bound not checked: the sanitizer's shadow memory and quarantine inflate the RSS";
#endif
  // time reports kilobytes, so the bound is 65,536.
  EXPECT_LT(peakKb, 64 * 1024);
}
