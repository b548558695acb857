// Control of the transfer service in a private service store and install tree, with the
// stand-in service program (testing/fake-engine/stubs/fake_swarmelsrv.cpp) copied to where the
// engine program belongs, and the real program where the build has it.
#include "kestrix/download/engine/service_control.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/common/tests/eventually.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/engine/engine_home.h"
#include "kestrix/download/engine/tests/engine_test_tree.h"
#include "platform/folded_path.h"
#include "platform/registration_store.h"
#include "platform/service_manager.h"

namespace {

const std::string kFakeProgram = std::string(KX_BIN_DIR) + "/fake-swarmelsrv";
const std::string kKxtool = std::string(KX_BIN_DIR) + "/kxtool";
// Used only for a wait that a case means to run out; the switch that blocks it is set to 60000 ms,
// so the wait ends first by a wide margin.
constexpr uint32_t kShortMs = 500;
// TearDown unsets every name in this list. A switch used by a new test belongs here too, or it
// stays in the process environment and alters the tests that follow.
const char* const kFakeEnv[] = {"FAKE_SWARMELSRV_FAIL", "FAKE_SWARMELSRV_START_DELAY_MS",
                                "FAKE_SWARMELSRV_STOP_DELAY_MS", "FAKE_SWARMELSRV_STOP_TAKE_MS",
                                "FAKE_SWARMELSRV_IGNORE_STOP"};

// Each test gets its own service store, install tree and timing. The services are real processes,
// so the fixture has to end them itself, and both the timing and the environment are shared by the
// whole process and must be put back.
class ServiceControlTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(store.file("services"));
    ::setenv("KX_SERVICE_ROOT", store.file("services").c_str(), 1);
    // downloadTiming() hands out a reference to the shared settings, so this copy is what TearDown
    // restores.
    saved = kcore::downloadTiming();
    kcore::DownloadTiming& t = kcore::downloadTiming();
    // Waits that end at the awaited state get room for a loaded machine; a case that must
    // run a wait out shortens that one (kShortMs).
    t.service_start_wait_ms = 30000;
    t.service_start_poll_ms = 20;
    t.service_stop_wait_ms = 30000;
    t.service_stop_poll_ms = 20;
    t.service_control_wait_ms = 30000;
    // 1500 queries with 20 ms between them allow about 30 s, in line with the other waits.
    t.old_service_queries = 1500;
    t.old_service_poll_ms = 20;
  }
  void TearDown() override {
    // This has to come before KX_SERVICE_ROOT is unset, since the manager must still open the
    // private store to find the services started by the test.
    endServices();
    for (const char* v : kFakeEnv) ::unsetenv(v);
    ::unsetenv("KX_SERVICE_ROOT");
    kcore::downloadTiming() = saved;
  }
  // Ends every service the test started, by its recorded process.
  void endServices() {
    std::vector<platform::ServiceEntry> all;
    if (manager().listServices(all) != 0) return;
    for (const auto& e : all) {
      std::optional<platform::ServiceHandle> h;
      if (!e.config.foreign && manager().openService(e.config.name, platform::kServiceAllAccess, h) == 0)
        h->hardStop();
    }
  }
  // Opens the manager anew on each call, so no handle to it is kept between the steps of a test.
  platform::ServiceManager manager() {
    std::optional<platform::ServiceManager> scm;
    EXPECT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm), 0u);
    return *scm;
  }
  // A service record; started when asked.
  void plant(const std::string& name, const std::string& commandLine, bool start = false) {
    // The record is written straight into the store, without running -RegServer or -Service, so a
    // planted service leaves no lines in the .calls file.
    platform::ServiceConfig c;
    c.name = name;
    c.binaryPathName = commandLine;
    std::optional<platform::ServiceHandle> h;
    ASSERT_EQ(manager().createService(c, platform::kServiceAllAccess, &h), 0u);
    if (start) {
      ASSERT_EQ(h->start(), 0u);
      // Returning only at RUNNING gives the caller a known state; a stop sent while the service is
      // still starting would test something else.
      platform::ServiceStatus st;
      ASSERT_EQ(h->waitForState(platform::kServiceRunning, 30000, st), 0u);
    }
  }
  bool installed(const std::string& name) {
    std::optional<platform::ServiceHandle> h;
    // Opening with the query right alone is enough here. Any error counts as not installed, not
    // just a missing record.
    return manager().openService(name, platform::kServiceQueryStatus, h) == 0;
  }
  uint32_t state(const std::string& name) {
    std::optional<platform::ServiceHandle> h;
    platform::ServiceStatus st;
    // 0 means that the service could not be opened or queried.
    if (manager().openService(name, platform::kServiceQueryStatus, h) != 0 || h->queryStatus(st) != 0) return 0;
    return st.currentState;
  }
  void RegisterStartAndStopThroughKxtool(const std::string& from, bool folder);
  std::string engineProgram() const { return tree.file("tarnelservice/swarmelsrv"); }
  std::string calls(const std::string& program) const { return platform_test::readFile(program + ".calls"); }

  platform_test::TestDir store;
  EngineTree tree;
  kcore::DownloadTiming saved;
};

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The whole road through kxtool as the program takes it: register, find registered, start,
// start again, stop. `from` is a program file, or a folder whose files all go into tarnelservice/.
void ServiceControlTest::RegisterStartAndStopThroughKxtool(const std::string& from, bool folder) {
  // A tree of its own, apart from the fixture's, whose home is passed to kxtool as the data
  // folder.
  EngineTree own;
  if (folder) {
    for (const auto& f : std::filesystem::directory_iterator(from))
      if (f.is_regular_file()) own.put(f.path().string(), "tarnelservice/" + f.path().filename().string());
  } else {
    own.put(from, "tarnelservice/swarmelsrv");
  }
  // kxtool is a separate process and does not see the timing set in SetUp; its folder and service
  // store are given on the command line.
  const std::vector<std::string> base = {kKxtool, "--datadir", own.home(), "--root", store.file("services"),
                                         "engine", "service"};
  auto run = [&](const char* step) {
    std::vector<std::string> argv = base;
    argv.push_back(step);
    return runProgram(argv);
  };
  const ProgramResult first = run("check");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "registered\n");
  EXPECT_NE(first.err.find("Start Check tarnelservice."), std::string::npos);
  EXPECT_NE(first.err.find("Registry swarmelsrv Success."), std::string::npos) << first.err;
  if (!folder) {
    EXPECT_EQ(calls(own.file("tarnelservice/swarmelsrv")), "RegServer\nService\n");
  }
  platform::ClassRegistration cls;
  ASSERT_EQ(platform::RegistrationStore().readClass(kcore::kEngineClassId, cls), 0u);
  // The class record holds the path in quotes, and A to Z are compared without regard to case.
  EXPECT_TRUE(platform::equalFoldedAZ(cls.localServer, "\"" + own.file("tarnelservice/swarmelsrv") + "\""))
      << cls.localServer;

  // The second check must find the registration made by the first. The missing success line shows
  // that it did not register again.
  const ProgramResult second = run("check");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.err.find("has Registry tarnelservice."), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("Registry swarmelsrv Success."), std::string::npos);

  // The order matters, as each step relies on the state left by the one before. 1056 is the
  // Windows code for a service already running, 1062 for one that is not active.
  EXPECT_EQ(run("start").out, "start 0\n");
  EXPECT_EQ(run("start").out, "start 1056\n");
  EXPECT_EQ(run("stop").out, "stop 0\n");
  EXPECT_EQ(run("stop").out, "stop 1062\n");
}

TEST_F(ServiceControlTest, FakeProgramThroughKxtool) { RegisterStartAndStopThroughKxtool(kFakeProgram, false); }

TEST_F(ServiceControlTest, RealProgramThroughKxtool) {
#ifdef REAL_SWARMELSRV
  RegisterStartAndStopThroughKxtool(std::string(KX_DIST_DIR) + "/tarnelservice", true);
#else
  GTEST_SKIP() << "this build has no transfer service program swarmelsrv (with its -RegServer and -Service "
                  "switches); the same road runs with fake-swarmelsrv";
#endif
}

TEST_F(ServiceControlTest, StartAndStopOutcomes) {
  tree.put(kFakeProgram, "tarnelservice/swarmelsrv");
  const std::string line = "\"" + engineProgram() + "\"";
  EXPECT_EQ(kcore::StartP2pService(), platform::kErrorServiceDoesNotExist) << "not installed";
  EXPECT_EQ(kcore::StopP2pService(), platform::kErrorServiceDoesNotExist);
  // Planting the record keeps CheckP2pService out of this test; from here on the results come from
  // start and stop alone.
  plant("swarmelsrv", line);
  {
    SCOPED_TRACE("ordinary service");
    EXPECT_EQ(kcore::StopP2pService(), platform::kErrorServiceNotActive);
    EXPECT_EQ(kcore::StartP2pService(), 0u);
    EXPECT_EQ(kcore::StartP2pService(), platform::kErrorServiceAlreadyRunning);
    EXPECT_EQ(kcore::StopP2pService(), 0u);
  }
  // Each row blocks one step of the service and names the one wait that then runs out, while the
  // others keep their 30 s. In the first row the start fails with 1070, so its stop value is not
  // looked at.
  struct Case {
    const char* what;
    const char* env;
    uint32_t kcore::DownloadTiming::*outlasted;  // the wait this case runs out
    uint32_t start;
    uint32_t stop;
  } const cases[] = {
      {"never RUNNING", "FAKE_SWARMELSRV_START_DELAY_MS", &kcore::DownloadTiming::service_start_wait_ms, 1070, 0},
      {"stays STOP_PENDING", "FAKE_SWARMELSRV_STOP_DELAY_MS", &kcore::DownloadTiming::service_stop_wait_ms, 0, 1460},
      {"takes the stop control and runs on", "FAKE_SWARMELSRV_IGNORE_STOP",
       &kcore::DownloadTiming::service_control_wait_ms, 0, 1061},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kcore::DownloadTiming roomy = kcore::downloadTiming();
    // The pointer to member selects the field to shorten. For the first row this makes
    // service_start_wait_ms 500, against a start delay of 60000 ms.
    kcore::downloadTiming().*c.outlasted = kShortMs;
    ::setenv(c.env, "60000", 1);
    EXPECT_EQ(kcore::StartP2pService(), c.start);
    if (c.start == 0) {
      EXPECT_EQ(kcore::StopP2pService(), c.stop);
    }
    // The process of this row may still be starting, stopping or ignoring its stop. It is ended
    // here so that the next row starts a fresh one, which reads its own switch.
    endServices();
    ::unsetenv(c.env);
    kcore::downloadTiming() = roomy;
  }
}

// With the program's own wait: a service that needs 1.5 s before its status shows the stop
// control taken (STOP_PENDING) is stopping, not refusing the stop.
TEST_F(ServiceControlTest, AServiceSlowToTakeTheStopControlIsStopped) {
  // SetUp raised this wait to 30 s, which would hide a default that is too short. A freshly made
  // DownloadTiming supplies the default, and the 1.5 s delay must fit within it.
  kcore::downloadTiming().service_control_wait_ms = kcore::DownloadTiming{}.service_control_wait_ms;
  tree.put(kFakeProgram, "tarnelservice/swarmelsrv");
  plant("swarmelsrv", "\"" + engineProgram() + "\"");
  ::setenv("FAKE_SWARMELSRV_STOP_TAKE_MS", "1500", 1);
  ASSERT_EQ(kcore::StartP2pService(), 0u);
  EXPECT_EQ(kcore::StopP2pService(), 0u);
  EXPECT_EQ(state("swarmelsrv"), platform::kServiceStopped);
}

TEST_F(ServiceControlTest, RegistrationThatFails) {
  // The ran column shows how far registration got: when -RegServer fails, -Service is not run. The
  // logged column is the text expected right after the quoted program path, as in
  // "-RegServer]:exit code 1".
  struct Case {
    const char* what;
    const char* fail;  // FAKE_SWARMELSRV_FAIL, or null
    bool program;      // the program is there
    const char* ran;
    std::string logged;
  } const cases[] = {
      {"-RegServer exits 1", "RegServer", true, "RegServer\n", "-RegServer]:exit code 1"},
      {"-Service exits 1", "Service", true, "RegServer\nService\n", "-Service]:exit code 1"},
      {"-RegServer killed", "RegServer:signal", true, "RegServer\n", "-RegServer]:ended by signal 9"},
      {"program missing", nullptr, false, "", "-RegServer]:fail:2:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts without the program and without its list of calls, so what the row before
    // left cannot satisfy this one. Removing a file that is not there is no error.
    std::filesystem::remove(engineProgram());
    std::filesystem::remove(engineProgram() + ".calls");
    if (c.program) tree.put(kFakeProgram, "tarnelservice/swarmelsrv");
    if (c.fail) ::setenv("FAKE_SWARMELSRV_FAIL", c.fail, 1);
    LogCapture log;
    std::string message;
    EXPECT_FALSE(kcore::CheckP2pService(message));
    // The message to the user is the same for all four failures; only the log tells them apart.
    EXPECT_EQ(message, "Registry swarmelsrv Fail.");
    EXPECT_TRUE(log.has("error Registry swarmelsrv Fail.")) << log.text();
    EXPECT_NE(log.text().find("error [\"" + engineProgram() + "\" " + c.logged), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("Success"), std::string::npos);
    EXPECT_EQ(calls(engineProgram()), c.ran);
    ::unsetenv("FAKE_SWARMELSRV_FAIL");
  }
}

TEST_F(ServiceControlTest, RecordNamingAnotherProgram) {
  tree.put(kFakeProgram, "tarnelservice/swarmelsrv");
  {
    SCOPED_TRACE("the expected program in another letter case");
    // The whole path is put in capitals, so the check passes only if it ignores letter case when
    // it compares the record with the expected path.
    plant("swarmelsrv", upper(kcore::ExpectedProgramPath(kcore::kEngineProgram)));
    LogCapture log;
    std::string message;
    EXPECT_TRUE(kcore::CheckP2pService(message));
    EXPECT_TRUE(log.has("info has Registry tarnelservice."));
    EXPECT_EQ(calls(engineProgram()), "") << "nothing is run";
    std::optional<platform::ServiceHandle> h;
    ASSERT_EQ(manager().openService("swarmelsrv", platform::kServiceAllAccess, h), 0u);
    // The name must be free again before the other program is planted under it below.
    ASSERT_EQ(h->remove(), 0u);
  }
  // Another program registered as the engine, running, with the class and AppID records.
  const std::string foreign = tree.file("elsewhere/swarmelsrv");
  tree.put(kFakeProgram, "elsewhere/swarmelsrv");
  plant("swarmelsrv", "\"" + foreign + "\"", true);
  platform::RegistrationStore reg;
  // These records are made by hand so that their removal can be seen further down, along with that
  // of the service.
  ASSERT_EQ(reg.registerClass(kcore::kEngineClassId, "\"" + foreign + "\"", kcore::kEngineAppId), 0u);
  ASSERT_EQ(reg.registerAppId(kcore::kEngineAppId, std::string("swarmelsrv")), 0u);

  LogCapture log;
  std::string message;
  // The check reports failure even though it clears the wrong registration away: the engine is not
  // registered in the same call, and the message asks for a restart instead.
  EXPECT_FALSE(kcore::CheckP2pService(message));
  EXPECT_EQ(message, "请点击确定后重启kestrix.exe");
  EXPECT_FALSE(std::filesystem::exists(foreign + ".calls")) << "the foreign program never runs";
  EXPECT_EQ(calls(engineProgram()), "") << "and neither does ours yet";
  // Polled, since the record may remain for a moment after the call has returned.
  EXPECT_TRUE(eventually([&] { return !installed("swarmelsrv"); }, std::chrono::seconds(30))) << "stopped and deleted";
  platform::ClassRegistration cls;
  platform::AppIdRegistration app;
  // 2 is the Windows code for a file that was not found; here it means that the record is gone.
  EXPECT_EQ(reg.readClass(kcore::kEngineClassId, cls), 2u);
  EXPECT_EQ(reg.readAppId(kcore::kEngineAppId, app), 2u);
  EXPECT_NE(log.text().find("warning swarmelsrv is registered with another program \"" + foreign), std::string::npos)
      << log.text();

  // The next start registers the engine anew.
  EXPECT_TRUE(kcore::CheckP2pService(message));
  EXPECT_EQ(calls(engineProgram()), "RegServer\nService\n");
}

// The blocks share one store and run in order. The record planted in the first is the one started
// in the second, and each later block needs the name velqs free before it can plant its own.
TEST_F(ServiceControlTest, RemoveOldService) {
  const std::string expected = kcore::ExpectedProgramPath(kcore::kOldServiceProgram);
  EXPECT_FALSE(kcore::RemoveOldService()) << "not installed";
  tree.put(kFakeProgram, "QuillService/VelqService");
  {
    SCOPED_TRACE("installed and stopped: the stop control fails");
    plant("velqs", expected);
    // A stopped service cannot take a stop control, and removal goes no further once that control
    // fails, so the record stays.
    EXPECT_FALSE(kcore::RemoveOldService());
    EXPECT_TRUE(installed("velqs"));
  }
  {
    SCOPED_TRACE("running: stopped and deleted");
    // No class is registered at this point, so the removal that follows is shown to need the
    // service record only.
    ASSERT_EQ(platform::RegistrationStore().listClasses().size(), 0u);
    std::optional<platform::ServiceHandle> h;
    ASSERT_EQ(manager().openService("velqs", platform::kServiceAllAccess, h), 0u);
    ASSERT_EQ(h->start(), 0u);
    platform::ServiceStatus st;
    ASSERT_EQ(h->waitForState(platform::kServiceRunning, 30000, st), 0u);
    EXPECT_TRUE(kcore::RemoveOldService());
    EXPECT_TRUE(eventually([&] { return !installed("velqs"); }, std::chrono::seconds(30)));
  }
  {
    SCOPED_TRACE("stuck in STOP_PENDING: not deleted");
    ::setenv("FAKE_SWARMELSRV_STOP_DELAY_MS", "60000", 1);
    plant("velqs", expected, true);
    // Five queries have four waits between them, 80 ms in all, against a stop delay of 60 s. The
    // service is still in STOP_PENDING when the queries run out.
    kcore::downloadTiming().old_service_queries = 5;  // run out: 4 waits of 20 ms
    EXPECT_FALSE(kcore::RemoveOldService());
    EXPECT_EQ(state("velqs"), platform::kServiceStopPending);
    std::vector<platform::ServiceEntry> all;
    ASSERT_EQ(manager().listServices(all), 0u);
    ASSERT_EQ(all.size(), 1u);
    // The state alone would not reveal a record already marked for deletion, so the mark is read
    // from the listing.
    EXPECT_FALSE(all[0].config.markedForDelete);
    // Ends the process that is stuck, after which the record can be removed and the name used
    // again in the next block.
    endServices();
    std::optional<platform::ServiceHandle> h;
    ASSERT_EQ(manager().openService("velqs", platform::kServiceAllAccess, h), 0u);
    ASSERT_EQ(h->remove(), 0u);
    ::unsetenv("FAKE_SWARMELSRV_STOP_DELAY_MS");
  }
  {
    SCOPED_TRACE("another program: left alone");
    tree.put(kFakeProgram, "other/VelqService");
    // The service name and the file name match the old service; only the folder differs. That must
    // be enough to leave it installed and running.
    plant("velqs", "\"" + tree.file("other/VelqService") + "\"", true);
    EXPECT_FALSE(kcore::RemoveOldService());
    EXPECT_EQ(state("velqs"), platform::kServiceRunning);
  }
}

TEST_F(ServiceControlTest, RegisterAgain) {
  const std::string line = "[\"" + engineProgram() + "\" -RegServer]";
  {
    LogCapture log;
    // Without the program the launch itself fails with code 2, and no exit code is logged.
    EXPECT_FALSE(kcore::RegisterEngineAgain()) << "no program";
    EXPECT_NE(log.text().find("error " + line + ":fail:2:"), std::string::npos) << log.text();
    EXPECT_TRUE(log.has("error registry p2psrv fail."));
  }
  tree.put(kFakeProgram, "tarnelservice/swarmelsrv");
  {
    LogCapture log;
    EXPECT_TRUE(kcore::RegisterEngineAgain());
    EXPECT_TRUE(log.has("info " + line + ":ok")) << log.text();
    // Unlike a full check, registering again runs -RegServer alone and leaves the service record
    // as it is.
    EXPECT_EQ(calls(engineProgram()), "RegServer\n");
    platform::ClassRegistration cls;
    EXPECT_EQ(platform::RegistrationStore().readClass(kcore::kEngineClassId, cls), 0u);
  }
  {
    ::setenv("FAKE_SWARMELSRV_FAIL", "RegServer", 1);
    LogCapture log;
    EXPECT_FALSE(kcore::RegisterEngineAgain());
    // The ":ok" line says only that the program could be launched. How it ended is logged
    // separately, so both lines appear when it exits with 1.
    EXPECT_TRUE(log.has("info " + line + ":ok"));
    EXPECT_TRUE(log.has("error " + line + ":exit code 1"));
    EXPECT_TRUE(log.has("error registry p2psrv fail."));
  }
}
