// The netbar id from the fake game-menu server on its real port 13000 (inside the test's private
// network), found through a planted "trovgamemgr64" record with its settings, and the engine's
// initialisation with it over the scripted engine's entry points.
#include "kestrix/download/engine/netbar_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "include/msg/publicmsg.pb.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/engine_init.h"
#include "kestrix/download/engine/tests/engine_test_tree.h"
#include "platform/ini.h"
#include "platform/little_endian.h"
#include "platform/service_manager.h"
#include "testing/fake-engine/fake_library.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/netns/private_network.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// u32 L and the options message.
std::vector<uint8_t> body(const Options& options, std::optional<uint32_t> bodyLength = {}) {
  // Options are added in the order given and repeated keys are kept, which the case with two
  // "uuserid" values relies on.
  vyr_msg::trovgamemgr::publicmsg::CMD_KSVR_PUBL_GETTOPTIONALL_response m;
  for (const auto& [k, v] : options) {
    auto* o = m.add_values();
    o->set_key(k);
    o->set_value(v);
  }
  const std::string bytes = m.SerializeAsString();
  std::vector<uint8_t> b(4 + bytes.size());
  // A given bodyLength replaces only the length word and the message bytes stay as they are, so a
  // reply can claim more than it carries. Without one the word is the true size.
  platform::storeU32(b.data(), bodyLength.value_or(uint32_t(bytes.size())));
  std::copy(bytes.begin(), bytes.end(), b.begin() + 4);
  return b;
}

// One service store for the whole program: the game-menu server's settings path is kept for the
// life of the process once found.
class NetbarIdTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp() replaces the X characters in place, so it needs the writable buffer of a string,
    // and the name can be copied only afterwards.
    std::string templ = (std::filesystem::path(testing::TempDir()) / "kxnetbar-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    suiteDir = templ;
    std::filesystem::create_directories(suiteDir + "/services");
    std::filesystem::create_directories(suiteDir + "/gm/config");
    platform_test::writeFile(suiteDir + "/gm/config/config.ini", "[config]\nserverip=127.0.0.1\n");
    ::setenv("KX_SERVICE_ROOT", (suiteDir + "/services").c_str(), 1);
    std::optional<platform::ServiceManager> scm;
    ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm), 0u);
    platform::ServiceConfig c;
    c.name = kGameServerService;
    c.binaryPathName = suiteDir + "/gm/trovgamemgr64";
    c.foreign = true;
    c.foreignState = platform::kServiceRunning;
    ASSERT_EQ(scm->createService(c, platform::kServiceAllAccess, nullptr), 0u);
  }
  static void TearDownTestSuite() {
    ::unsetenv("KX_SERVICE_ROOT");
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    std::filesystem::remove_all(suiteDir, ignored);
  }
  // The skip returns before the tree and the server exist, and TearDown() still runs then, which
  // is harmless because resetting an empty optional does nothing. The store variable is set again
  // for each test because one of them points it at an empty store.
  void SetUp() override {
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network namespace for port 13000";
    ::setenv("KX_SERVICE_ROOT", (suiteDir + "/services").c_str(), 1);
    tree.emplace();
    server.emplace("127.0.0.1", kcore::kGameMenuPort);
    fakes::FakeLibrary::Use(nullptr);
    kcore::SetClientEntryPoints(fakes::FakeLibrary::EntryPoints());
  }
  void TearDown() override {
    kcore::ClearClientEntryPoints();
    // Stopping the server frees the fixed port for the next test's SetUp().
    server.reset();
    tree.reset();
  }
  // The default "(none)" tells a missing key from an empty value.
  std::string kept() { return platform::getProfileString("config", "netbarid", "(none)", ConfigIniPath()); }
  // Takes the place of the binding step: it reports success and binds nothing, so the fake entry
  // points set in SetUp() stay in use.
  static uint32_t installFake() { return 0; }
  // What the log says above debug level.
  static std::string notices(const LogCapture& log) {
    // A last line without a line end is handled too: "end" becomes the text's size, substr()
    // clamps the count, and the next "at" lies past the end and stops the loop.
    std::string out, text = log.text();
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (text.compare(at, 6, "debug ") != 0) out += text.substr(at, end - at + 1);
    }
    return out;
  }

  static std::string suiteDir;
  // Optional, so that SetUp() decides when they are created and a test can stop the server and
  // start it again.
  std::optional<EngineTree> tree;
  std::optional<fakes::FakeGameMenu> server;
};
std::string NetbarIdTest::suiteDir;

}  // namespace

TEST_F(NetbarIdTest, RepliesAndWhatIsKept) {
  // With two "uuserid" options the first one counts: the expected id is 12345, not 6.
  const Options found = {{"szUrl", "http://x/"}, {"uuserid", "12345"}, {"uuserid", "6"}};
  struct Case {
    const char* what;
    fakes::GameMenuScript script;
    uint32_t id;
    const char* kept;
    const char* errorLine;  // the fetch's error line, or null for none
  };
  // Status 0 and an unset total describe a well-formed reply, so each bad case changes one thing
  // only.
  auto reply = [](std::vector<uint8_t> b, uint32_t status = 0, std::optional<uint32_t> total = {}) {
    fakes::GameMenuScript s;
    s.body = std::move(b);
    s.status = status;
    s.declaredLength = total;
    return s;
  };
  fakes::GameMenuScript closed;
  closed.mode = fakes::GameMenuMode::Close;
  // A query is 44 bytes with a 4-byte body, which leaves 40 for the header. A declared total of 42
  // therefore has room for 2 body bytes, too few for the length word. 4294967296 is 2^32, one more
  // than a uint32_t can hold. An absent or unusable id logs no error, whereas a malformed reply or
  // a broken connection does.
  const Case cases[] = {
      {"uuserid 12345", reply(body(found)), 12345, "12345", nullptr},
      {"no uuserid", reply(body({{"szUrl", "x"}})), 0, "777", nullptr},
      {"status not 0", reply(body(found), 3), 0, "777", "error get netbarid fail,status err"},
      {"total length 42", reply(body(found), 0, 42), 0, "777", "error get netbarid fail,status err"},
      {"L = 0xFFFFFFF0", reply(body(found, 0xFFFFFFF0u)), 0, "777", "error get netbarid fail,status err"},
      {"line end in the id", reply(body({{"uuserid", "12\r\nszUrl=x"}})), 0, "777", nullptr},
      {"id beyond 32 bits", reply(body({{"uuserid", "4294967296"}})), 0, "777", nullptr},
      {"connection closed", closed, 0, "777", "error get netbarid fail,net err"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeLibrary::Use(nullptr);
    // Planted afresh for each case, so a failed fetch must leave exactly this value: an erased or
    // overwritten id would both show.
    platform::writeProfileString("config", "netbarid", "777", ConfigIniPath());
    server->setScript(c.script);
    LogCapture log;
    // 99 is no case's result, so an id of 0 proves that InitializeEngine() stored it.
    uint32_t id = 99;
    // True in each case, because a failed fetch does not stop the initialisation: the library is
    // then started with id 0.
    EXPECT_TRUE(kcore::InitializeEngine(&installFake, &id));
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(kept(), c.kept);
    // The reply's other options must not reach the settings file. For the id "12\r\nszUrl=x",
    // storing it unchecked would add a line of its own there.
    EXPECT_EQ(platform_test::readFile(ConfigIniPath()).find("szUrl"), std::string::npos) << "nothing else written";
    EXPECT_EQ(fakes::FakeLibrary::Calls(),
              std::vector<std::string>{"corvane_initialize_ex " + std::to_string(c.id) + " 0"});
    EXPECT_TRUE(log.has("info init swarmelsrv module ...")) << log.text();
    EXPECT_TRUE(log.has("info init swarmel succeed,netbarid=" + std::to_string(c.id))) << log.text();
    if (c.errorLine) {
      EXPECT_TRUE(log.has(c.errorLine)) << log.text();
    } else {
      EXPECT_EQ(log.text().find("error"), std::string::npos) << log.text();
    }
  }
  // Every query was the one 44-byte package.
  const auto got = server->received();
  // One package per case, including the failing ones, so a bad reply or a closed connection is not
  // followed by a second query.
  ASSERT_EQ(got.size(), std::size(cases));
  for (const auto& p : got) {
    EXPECT_EQ(p.magic, 0x2E767972u);
    EXPECT_EQ(p.totalLength, 44u);
    EXPECT_EQ(p.command, 3u);
    EXPECT_EQ(p.subCommand, 1u);
    EXPECT_EQ(p.version, 257u);
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.reserved1, 0u);
    EXPECT_EQ(p.reserved2, 0u);
    EXPECT_EQ(p.body, std::vector<uint8_t>(4, 0));
  }
}

TEST_F(NetbarIdTest, KxtoolAsksAndKeeps) {
  fakes::GameMenuScript s;
  s.body = body({{"uuserid", "4242"}});
  server->setScript(s);
  // The tool runs as a separate process but is given this test's tree, so kept() reads the same
  // settings file that it wrote.
  const ProgramResult r = runProgram({std::string(KX_BIN_DIR) + "/kxtool", "--datadir", tree->home(), "engine",
                                      "netbarid"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "netbarid 4242\n");
  EXPECT_EQ(kept(), "4242");
}

TEST_F(NetbarIdTest, NoServiceOrNoServerIsQuiet) {
  std::string value;
  {
    LogCapture log;
    // The service record is still there, so this covers a refused connection. It stays quiet,
    // unlike a connection that is accepted and then closed, which logs "net err".
    server.reset();  // nothing listens on 13000
    EXPECT_FALSE(kcore::FetchNetbarId(value));
    EXPECT_EQ(notices(log), "");
  }
  // The server runs again so that a count of 0 connections below means it was not asked, rather
  // than that it could not be reached.
  server.emplace("127.0.0.1", kcore::kGameMenuPort);
  platform_test::TestDir emptyStore;
  ::setenv("KX_SERVICE_ROOT", emptyStore.path().c_str(), 1);
  LogCapture log;
  EXPECT_FALSE(kcore::FetchNetbarId(value));
  EXPECT_EQ(notices(log), "");
  EXPECT_EQ(server->connectionCount(), 0u) << "no service record: the server is not asked";
}

TEST_F(NetbarIdTest, InitFailures) {
  fakes::GameMenuScript s;
  s.body = body({{"uuserid", "8"}});
  server->setScript(s);
  {
    SCOPED_TRACE("binding fails");
    LogCapture log;
    // The package count of 0 shows that binding comes before the fetch: when it fails, the
    // game-menu server is not queried at all. The id pointer may be left out.
    EXPECT_FALSE(kcore::InitializeEngine([] { return uint32_t(126); }));
    EXPECT_EQ(notices(log), "info init swarmelsrv module ...\n");
    EXPECT_EQ(server->packageCount(), 0u);
  }
  {
    SCOPED_TRACE("bound without corvane_initialize_ex");
    kcore::ClientEntryPoints partial = fakes::FakeLibrary::EntryPoints();
    // The binding step reports success here, so the null pointer itself has to make the
    // initialisation fail, and it does so without an error line.
    partial.initialize_ex = nullptr;
    kcore::SetClientEntryPoints(partial);
    LogCapture log;
    EXPECT_FALSE(kcore::InitializeEngine(&installFake));
    EXPECT_EQ(notices(log), "info init swarmelsrv module ...\n");
    // The full table is put back because the next block needs the call to reach the fake library.
    kcore::SetClientEntryPoints(fakes::FakeLibrary::EntryPoints());
  }
  {
    SCOPED_TRACE("the library refuses");
    // Any non-zero result counts as a refusal only if it is passed on: 5 from the library makes
    // InitializeEngine() return false, and the log names the id 8 that was tried.
    fakes::FakeLibrary::SetInitializeResult(5);
    LogCapture log;
    EXPECT_FALSE(kcore::InitializeEngine(&installFake));
    EXPECT_TRUE(log.has("error init swarmel fail,netbarid=8,download dispatch thread is not run")) << log.text();
    EXPECT_EQ(kept(), "8") << "the id is kept before the library is initialised";
  }
}
