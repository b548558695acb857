/*
 * Runs the start-up readers of both settings files against real files in a test folder. The cases
 * cover the accepted range of values, waiting for a lock held elsewhere, a rewrite that fails half
 * way and the notes each failure leaves. The number parser is also tested alone, through a table.
 */
#include "swarmelapi/config/p2p_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/ini.h"
#include "platform/lock_file.h"
#include "platform/tests/test_dir.h"
#include "platform/whole_file.h"
#include "swarmelapi/config/peers_settings.h"

namespace swarmelapi {
namespace {

namespace fs = std::filesystem;

class P2pConfigTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("p2pconfig.xml"); }
  void put(const std::string& xml) const { platform_test::writeFile(path(), xml); }
  std::string content() const { return platform_test::readFile(path()); }

  platform_test::TestDir dir_;
  std::vector<std::string> notes_;
};

struct StartCase {
  const char* name;
  // Pasted into the element as raw attribute text, so each case brings its own quotes.
  std::string options;  // attributes of <options>, or "none" for a file without it
  std::u16string temp_directory;
  int64_t find;
};

TEST_F(P2pConfigTest, StartSettingsTable) {
  const std::string c230(230, 'c');
  const StartCase cases[] = {
      {"tmpdir of 3 characters", R"(tmpdir="/a/")", u"", 23},
      {"tmpdir of 4 characters", R"(tmpdir="/a/b")", u"/a/b", 23},
      {"tmpdir of 230 characters", "tmpdir=\"" + c230 + "\"", std::u16string(230, u'c'), 23},
      {"tmpdir of 231 characters", "tmpdir=\"" + c230 + "c\"", u"", 23},
      {"tmpdir outside the basic plane", "tmpdir=\"/t/\xF0\x9F\x98\x80\"", u"/t/\U0001F600", 23},
      {"find", R"(find=" 	-5x")", u"", -5},
      {"find beyond 64 bits", R"(find="99999999999999999999")", u"", INT64_MAX},
      {"no options element", "none", u"", 23},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An upload value of 200 with no_upload 0 needs no change, so these cases test reading alone.
    // The "none" file has neither element, and find keeps its default.
    put(c.options == "none" ? "<c><other/></c>" : "<c><upload connections=\"200\"/><options " + c.options + "/></c>");
    StartSettings s = read_start_settings(path(), 0, notes_);
    EXPECT_EQ(s.temp_directory, c.temp_directory);
    EXPECT_EQ(s.find, c.find);
  }
  EXPECT_TRUE(notes_.empty());
}

TEST_F(P2pConfigTest, MissingFileMakesNoFiles) {
  StartSettings s = read_start_settings(path(), 0, notes_);
  EXPECT_EQ(s.find, 23);
  EXPECT_TRUE(s.temp_directory.empty());
  // An empty folder also shows that no lock file was left behind.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_TRUE(notes_.empty());
}

TEST_F(P2pConfigTest, RewriteWaitsForTheServiceLock) {
  put(R"(<c><upload connections="0"/></c>)");
  platform::LockFile service;  // the service in the middle of its own rewrite
  // Held through a separate LockFile object in the same process, so the test needs the lock to
  // exclude other holders within one process too.
  ASSERT_EQ(platform::LockFile::acquire(path() + ".lock", service), 0u);
  std::atomic<bool> done{false};
  std::thread library([&] {
    read_start_settings(path(), 0, notes_);
    done = true;
  });
  // Gives the other thread time to reach the lock. A slow start of that thread cannot make the
  // checks below fail, as nothing is written until the reset.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  EXPECT_EQ(content(), R"(<c><upload connections="0"/></c>)");
  service.reset();
  // The join comes before the content is read, so the rewrite has finished by then.
  library.join();
  // The writer puts out an explicit end tag, so the self-closed element comes back in a different
  // form.
  EXPECT_EQ(content(), std::string(kP2pConfigProlog) + R"(<c><upload connections="200"></upload></c>)");
}

TEST_F(P2pConfigTest, FailedRewriteKeepsTheFileAndIsNoted) {
  put(R"(<c><upload connections="7"/></c>)");
  // The hook returns an errno value for the chosen stage and 0 to let the others go on. ENOSPC
  // shows up in the note as 112, the disk-full code.
  platform::setReplaceFaultForTest([](platform::ReplaceStage stage) { return stage == platform::ReplaceStage::Written ? ENOSPC : 0; });
  read_start_settings(path(), 1, notes_);
  // Removed before the assertions, so that a failing ASSERT cannot leave the fault active for
  // later tests.
  platform::setReplaceFaultForTest({});
  EXPECT_EQ(content(), R"(<c><upload connections="7"/></c>)");
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0], "p2pconfig.xml cannot be rewritten (112).\r\n");
  EXPECT_EQ(fs::directory_iterator(dir_.path())->path().filename().string().find(".tmp"), std::string::npos);
}

TEST(ParseDecimal, Table) {
  // "\x01" and "5" are separate literals because \x015 would be one escape. Byte 1 lies below the
  // skipped range of 9 to 32, so parsing stops there with 0. In "--1" only the first sign is
  // taken, and the second is not a digit.
  const std::pair<const char*, int64_t> cases[] = {
      {nullptr, 0},        {"", 0},       {"abc", 0},       {" \t\r\n+42", 42},         {"-17z", -17},
      {"--1", 0},          {"0x10", 0},   {"\x01" "5", 0},  {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX}, {"9223372036854775808", INT64_MAX}, {"-99999999999999999999", INT64_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_decimal(text), value) << (text ? text : "null");
}

TEST(PeersSettings, NodeIdNidAndVersion) {
  platform_test::TestDir dir;
  std::string ini = dir.file("peers.ini");
  std::vector<std::string> notes;
  platform_test::writeFile(ini, "[account]\r\ntid=1\r\npas=2\r\n[ver]\r\nver=260425\r\n");
  // The account is seven below the limit, so it is stored, in decimal. The stored version equals
  // kServiceVersion, which does not count as outdated.
  PeersStart p = apply_peers_settings(ini, 0x76543209, notes);
  EXPECT_EQ(p.node_id, (uint64_t{1} << 32) + 2);
  EXPECT_FALSE(p.service_outdated);
  EXPECT_EQ(platform::getProfileString("account", "nid", "", ini), "1985229321");

  // 4294967295 and -1 both read as 32 one-bits, so the combined id has all 64 bits set.
  platform_test::writeFile(ini, "[account]\r\ntid=4294967295\r\npas=-1\r\n[ver]\r\nver=-1\r\n");
  p = apply_peers_settings(ini, kNidAccountLimit, notes);
  EXPECT_EQ(p.node_id, UINT64_MAX);
  EXPECT_TRUE(p.service_outdated) << "a negative version is older than every release";
  EXPECT_EQ(platform::getProfileString("account", "nid", "<none>", ini), "<none>");
  EXPECT_EQ(platform::getProfileString("ver", "ver", "", ini), "260425");
  EXPECT_TRUE(notes.empty());

  notes.clear();
  // Account 5 is below the limit and the unreadable version defaults to 0, so both writes are
  // attempted and both fail.
  apply_peers_settings(dir.file("no-such-folder/peers.ini"), 5, notes);
  EXPECT_EQ(notes.size(), 2u) << "both failed writes are noted";
}

}  // namespace
}  // namespace swarmelapi
