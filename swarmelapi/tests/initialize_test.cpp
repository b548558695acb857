// The library's start as a host sees it, over a temporary install tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/ini.h"
#include "platform/service_manager.h"
#include "swarmelapi/tests/install_tree.h"

namespace swarmelapi_test {
namespace {

namespace fs = std::filesystem;

// EF BB BF is the UTF-8 byte-order mark. Rewritten files are compared byte for byte, so mark and
// declaration both have to be there, with no line break before the root element.
constexpr std::string_view kProlog = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// SetUp removes the settings and logs a former test left, so nothing is inherited between tests.
// TearDown also runs after a failed ASSERT, which ends the library's run even when the test body
// stopped early; for tests that uninitialize themselves it is a second call whose result is
// ignored.
class InitializeTest : public ::testing::Test {
 protected:
  void SetUp() override { tree_.reset_appdata(); }
  void TearDown() override { tree_.uninitialize(); }

  std::string conf(std::string_view name) const { return tree_.file("appdata/conf/" + std::string(name)); }
  std::string log_path() const { return tree_.file("appdata/temp/" + tree_.log_name + ".log"); }
  // Creates the conf folder and writes a file there before the library starts.
  void put_conf(std::string_view name, std::string_view data) const {
    // The reset removed the whole appdata folder, and an output stream creates no missing folders.
    fs::create_directories(tree_.file("appdata/conf"));
    write_file(conf(name), data);
  }

  // One tree serves the whole process, so the loaded library and the service store carry over from
  // test to test; only appdata is renewed.
  const InstallTree& tree_ = InstallTree::get();
};

// One start of the library: the arguments, the configuration found on disk and what must be on
// disk afterwards. A null p2pconfig_after is the stricter expectation, since the file must then
// keep its inode as well as its bytes.
struct InitCase {
  const char* name;
  uint32_t account;
  int no_upload;
  const char* p2pconfig;        // null: no file
  const char* nid;              // expected [account] nid of peers.ini; null: none
  const char* p2pconfig_after;  // expected file after the prolog; null: the file as it was
  const char* log_line;         // a line the log must hold after the first; null: none
};

TEST_F(InitializeTest, StartTable) {
  // 0x80000005 loses its top bit and is stored as "5", while 0x76543210 (1985229328) leaves no nid
  // at all. In the expected rewrites sibling elements and attributes stand in name order and empty
  // elements get a closing tag, so options comes before upload and find before tmpdir. UPLOAD is
  // matched despite its capitals and keeps them.
  const InitCase cases[] = {
      {"bit 31 cleared", 0x80000005, 0, nullptr, "5", nullptr, nullptr},
      {"account too large for a nid", 0x76543210, 0, nullptr, nullptr, nullptr, nullptr},
      {"connections 0 with upload on", 5, 0,
       R"(<config><upload connections="0"/><options tmpdir="/srv/tmp" find="7"/></config>)", "5",
       R"(<config><options find="7" tmpdir="/srv/tmp"></options><upload connections="200"></upload></config>)",
       nullptr},
      {"missing connections with upload on", 5, 0, R"(<c><UPLOAD/></c>)", "5",
       R"(<c><UPLOAD connections="200"></UPLOAD></c>)", nullptr},
      {"connections 200 with upload on", 5, 0, R"(<config><upload connections="200"/></config>)", "5", nullptr,
       nullptr},
      {"no_upload 1", 5, 1, R"(<config><upload connections=" +12"/><options/></config>)", "5",
       R"(<config><options></options><upload connections="0"></upload></config>)", nullptr},
      {"unparsable file", 5, 0, R"(<!DOCTYPE config><config><upload connections="0"/></config>)", "5", nullptr,
       "p2pconfig.xml cannot be read (-1).\r\n"},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp ran only once for the whole table. Without this reset the second row, which expects no
    // nid, would read the "5" written by the first.
    tree_.reset_appdata();
    std::string original = c.p2pconfig ? std::string(c.p2pconfig) : "";
    struct stat before {};
    if (c.p2pconfig) {
      put_conf("p2pconfig.xml", original);
      ::stat(conf("p2pconfig.xml").c_str(), &before);
    }

    // A failed start ends the table here, because the file checks below would say nothing useful.
    ASSERT_EQ(tree_.initialize_ex(c.account, c.no_upload), 0);

    std::string nid = platform::getProfileString("account", "nid", "<none>", conf("peers.ini"));
    EXPECT_EQ(nid, c.nid ? c.nid : "<none>");
    if (!c.p2pconfig) {
      // With no configuration to adjust, the start must neither create one nor leave a lock file
      // beside it.
      EXPECT_FALSE(fs::exists(conf("p2pconfig.xml")));
      EXPECT_FALSE(fs::exists(conf("p2pconfig.xml.lock")));
    } else if (!c.p2pconfig_after) {
      struct stat after {};
      ::stat(conf("p2pconfig.xml").c_str(), &after);
      // Equal bytes alone would not show that the file was swapped for an identical copy; a new
      // file renamed over the old one has another inode number.
      EXPECT_EQ(read_file(conf("p2pconfig.xml")), original);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    } else {
      EXPECT_EQ(read_file(conf("p2pconfig.xml")), std::string(kProlog) + c.p2pconfig_after);
    }
    // The log lies below appdata, so it has to be read before the next row's reset. An empty
    // result stands for a missing file or a missing byte-order mark.
    std::vector<std::string> lines = log_lines(log_path());
    ASSERT_FALSE(lines.empty());
    if (c.log_line) {
      bool found = false;
      // Lines begin with a time that differs on each run, hence the comparison of endings only.
      // Index 0 is the line for the start itself.
      for (size_t i = 1; i < lines.size(); ++i) found |= lines[i].ends_with(c.log_line);
      EXPECT_TRUE(found) << "log lacks: " << c.log_line;
    }
    // TearDown comes only after the last row, so each row ends its own run before the next one
    // removes the folder.
    tree_.uninitialize();
  }
}

// Two starts and one end would give at least three lines if the log were appended to. Exactly two
// remain: the second start and the end.
TEST_F(InitializeTest, LogIsCreatedAnewInUtf16WithTheHostName) {
  ASSERT_EQ(tree_.initialize(7), 0);
  ASSERT_EQ(tree_.initialize(7), 0);  // created anew: the first run's lines are gone
  tree_.uninitialize();
  std::string bytes = read_file(log_path());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::vector<std::string> lines = log_lines(log_path());
  ASSERT_EQ(lines.size(), 2u);
  // "YYMMDD.hhmmss.mmm> " then the text.
  EXPECT_EQ(lines[0].substr(17, 2), "> ");
  // The time takes 6+1+6+1+3 = 17 characters and "> " two more, so the text begins at 19. The
  // first line carries the host program's name, the last one the library's own.
  EXPECT_EQ(lines[0].substr(19), tree_.log_name + " initialized.\r\n");
  EXPECT_EQ(lines[1].substr(19), "swarmelapi64 uninitialized.\r\n");
}

TEST_F(InitializeTest, TempFolderThatIsAFileFailsWithTheWin32Error) {
  fs::create_directories(tree_.file("appdata"));
  // A plain file now occupies the path of the temporary folder, so the folder cannot be made
  // there.
  write_file(tree_.file("appdata/temp"), "not a folder");
  EXPECT_EQ(tree_.initialize_ex(5, 0), 3);  // path not found, as the file system reports it
  EXPECT_TRUE(fs::is_regular_file(tree_.file("appdata/temp")));
  // The settings files are still read and written.
  EXPECT_EQ(platform::getProfileString("account", "nid", "", conf("peers.ini")), "5");
}

// The outdated service is stopped once: "swarmelsrv" is a test service here.
class ServiceRefreshTest : public InitializeTest {
 protected:
  void SetUp() override {
    InitializeTest::SetUp();
    platform::ServiceTiming timing;
    // A short polling interval keeps the waits for state changes from slowing the tests.
    timing.pollMs = 5;
    ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm_, tree_.store, timing), 0u);
    platform::ServiceConfig c;
    c.name = "swarmelsrv";
    c.displayName = c.name;
    c.binaryPathName = "\"" + std::string(KX_BIN_DIR) + "/svc-demo\"";
    uint32_t rc = scm_->createService(c, platform::kServiceAllAccess, nullptr);
    // The store outlives a single test, so the second test finds the service already registered.
    // Both results are accepted, and the handle comes from openService in either case.
    ASSERT_TRUE(rc == 0 || rc == platform::kErrorServiceExists) << rc;
    ASSERT_EQ(scm_->openService("swarmelsrv", platform::kServiceAllAccess, service_), 0u);
  }
  void TearDown() override {
    // A test may end with the service running, and the next one expects to begin with it stopped.
    service_->hardStop();
    InitializeTest::TearDown();
  }

  uint32_t state() const {
    platform::ServiceStatus s;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so compiles
    // only in void functions.
    EXPECT_EQ(service_->queryStatus(s), 0u);
    return s.currentState;
  }
  void start_and_wait() const {
    ASSERT_EQ(service_->start(), 0u);
    platform::ServiceStatus s;
    ASSERT_EQ(service_->waitForState(platform::kServiceRunning, 10000, s), 0u);
  }

  std::optional<platform::ServiceManager> scm_;
  std::optional<platform::ServiceHandle> service_;
};

// The stored 260424 differs from the 260425 the library writes, so the first start stops the
// service and stores the new number. The second start finds 260425 and must leave the service
// alone.
TEST_F(ServiceRefreshTest, OutdatedVersionStopsTheServiceOnce) {
  put_conf("peers.ini", "[ver]\r\nver=260424\r\n");
  start_and_wait();
  ASSERT_EQ(tree_.initialize_ex(5, 0), 0);
  EXPECT_EQ(state(), platform::kServiceStopped);
  EXPECT_EQ(platform::getProfileString("ver", "ver", "", conf("peers.ini")), "260425");

  // The service is started again so that finding it running afterwards proves that no second stop
  // took place.
  start_and_wait();
  ASSERT_EQ(tree_.initialize_ex(5, 0), 0);
  EXPECT_EQ(state(), platform::kServiceRunning);
}

TEST_F(ServiceRefreshTest, NodeIdAndVersionWithoutRunningService) {
  // tid/pas are only read here; the stop of a service that is not running is no failure.
  put_conf("peers.ini", "[account]\r\ntid=1\r\npas=2\r\n");
  ASSERT_EQ(tree_.initialize_ex(5, 0), 0);
  EXPECT_EQ(platform::getProfileString("ver", "ver", "", conf("peers.ini")), "260425");
  EXPECT_EQ(state(), platform::kServiceStopped);
  for (const std::string& line : log_lines(log_path())) EXPECT_EQ(line.find("failed"), std::string::npos) << line;
}

struct AccountCase {
  const char* name;
  const char* text;      // null: the null pointer
  const char* expected;  // [account] nid afterwards; null: none
};

// The rows build on each other and must keep their order: the second expects the first row's value
// to have survived, the third removes it.
TEST_F(InitializeTest, SetAccountIdWritesIpxIni) {
  const AccountCase cases[] = {
      {"plain text", "cafe-0042", "cafe-0042"},
      {"a line break is refused", "1\r\n[other]\r\nkey=x", "cafe-0042"},
      {"null removes the key", nullptr, nullptr},
  };
  for (const AccountCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused text also returns 0, so only the file shows that it was not taken.
    EXPECT_EQ(tree_.set_account_id(c.text), 0);
    EXPECT_EQ(platform::getProfileString("account", "nid", "<none>", conf("ipx.ini")), c.expected ? c.expected : "<none>");
  }
  EXPECT_EQ(read_file(conf("ipx.ini")).find("other"), std::string::npos);
}

}  // namespace
}  // namespace swarmelapi_test
