// The interface objects against the fake folder manager process, registered in a temporary store
// as the transfer service (class, AppID with LocalService "swarmelsrv", service record) and
// started by activation through the service manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/registration_store.h"
#include "platform/service_manager.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/interface_objects.h"
#include "swarmelapi/service/tests/in_process_service.h"
#include "swarmelrpc/endpoint.h"

namespace swarmelapi_test {
namespace {

namespace fs = std::filesystem;
using namespace swarmelapi;

// Drives the interface objects through real activation, with the service as a process of its own.
// The fixture gives a test a fresh runtime folder and store, install writes the fake's script and
// the registration, and the first create_interface on that store starts the process. Results are
// then judged from outside, by the fake's call log beside its program and by the service state in
// the store. The script has to be in place before the create that starts the process, and a test
// running several cases must stop the service between them.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ctx.store_root and the store handed to ServiceManager::open are the same folder, so the objects
// under test and the checks see the same service record.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Socket addresses are short: runtime folder and tree live directly in /tmp.
    char run[] = "/tmp/kxfmr-XXXXXX";
    char root[] = "/tmp/kxfm-XXXXXX";
    // mkdtemp writes the final name into its argument, so run and root are writable arrays and are
    // copied to the strings afterwards.
    ASSERT_NE(::mkdtemp(run), nullptr);
    ASSERT_NE(::mkdtemp(root), nullptr);
    runDir = run;
    rootDir = root;
    ::setenv("XDG_RUNTIME_DIR", run, 1);
    home = rootDir + "/tarnelservice";
    program = home + "/swarmelsrv";
    store = rootDir + "/store";
    fs::create_directories(home);
    // The copy carries the service's name and lies in home, the folder where writeScript puts the
    // script and calls() finds the log.
    fs::copy_file(std::string(KX_BIN_DIR) + "/fake-folder-manager", program);
    shortTiming(ctx);
    ctx.store_root = store;
    ctx.restart_log_path = rootDir + "/restart.log";
    // shortTiming sets ctx.timing alone; the manager's own waits have to be shortened here.
    ctx.manager_timing.controlWaitMs = 200;
  }

  // The processes go before the folders, since a running fake still uses its script and log there.
  // A test that never called install has no service record, so openService fails and hardStop is
  // skipped.
  void TearDown() override {
    std::optional<platform::ServiceManager> scm;
    std::optional<platform::ServiceHandle> svc;
    if (platform::ServiceManager::open(platform::kScManagerAllAccess, scm, store) == 0 &&
        scm->openService("swarmelsrv", platform::kServiceAllAccess, svc) == 0)
      svc->hardStop();
    for (pid_t pid : outside) platform::terminateProcess(pid, SIGKILL);
    fs::remove_all(rootDir);
    fs::remove_all(runDir);
  }

  // The class, its AppID naming the service, and the service record, as the service's
  // registration writes them.
  void install(const std::string& script) {
    // A failing ASSERT in this helper leaves install but not the test that called it, which then
    // goes on with a half-made registration.
    writeScript(script);
    platform::RegistrationStore reg(store);
    ASSERT_EQ(reg.registerClass(swarmelrpc::kClsidFolderManager, "\"" + program + "\"", swarmelrpc::kAppIdFolderManager), 0u);
    // This value must equal config.name below: it is the link by which activation gets from the
    // class to the service record.
    ASSERT_EQ(reg.registerAppId(swarmelrpc::kAppIdFolderManager, std::string("swarmelsrv")), 0u);
    std::optional<platform::ServiceManager> scm;
    ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm, store), 0u);
    platform::ServiceConfig config;
    config.name = "swarmelsrv";
    config.binaryPathName = "\"" + program + "\"";
    ASSERT_EQ(scm->createService(config, platform::kServiceAllAccess, nullptr), 0u);
  }
  // Opening the stream truncates an earlier script, and the temporary closes at the end of the
  // statement, so the text is in the file before the caller's next step.
  void writeScript(const std::string& script) const { std::ofstream(home + "/fake.script") << script; }

  // Asks the store anew at each call and gives 0 if the open or the query fails.
  uint32_t serviceState() const {
    std::optional<platform::ServiceManager> scm;
    std::optional<platform::ServiceHandle> svc;
    platform::ServiceStatus st;
    if (platform::ServiceManager::open(platform::kScManagerConnect, scm, store) != 0 ||
        scm->openService("swarmelsrv", platform::kServiceQueryStatus, svc) != 0 || svc->queryStatus(st) != 0)
      return 0;
    return st.currentState;
  }

  // Lines of the fake's call log holding text.
  std::vector<std::string> calls(const std::string& text) const {
    // The match is a plain substring: "GetLastChange" counts the calls with 21 and with 0,
    // "GetLastChange -> 0" just the successful ones. A log that does not exist yet reads as empty
    // text and gives no lines.
    std::vector<std::string> out;
    std::istringstream in(slurp(home + "/fake-calls.log"));
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  // The process id is the text before the first space; a line without a space would come back
  // whole.
  static std::string pidOf(const std::string& line) { return line.substr(0, line.find(' ')); }

  // A guarded call reduced to its return code. The record is dropped, because the tests look at
  // the code and at what the guard did around the call.
  int connInfo(corvane_interface* object) {
    corvane_connection_information out{};
    return object->GetConnectionInformation(&out);
  }

  std::string runDir, rootDir, home, program, store;
  // Processes started outside the store, which the service's hardStop does not reach. A test adds
  // the pid right after the spawn, so that TearDown ends the process even if a later assertion
  // fails.
  std::vector<pid_t> outside;
  ServiceContext ctx;
};

TEST_F(FakeServiceTest, StoppedServiceIsStartedAndPolledUntilReady) {
  // The readiness poll takes 21 as "not yet" and asks again, so two scripted 21s mean three
  // GetLastChange calls before create returns 0.
  install("result GetLastChange 21 21\n");
  // Registered but not running, so the running state seen below can come only from the create.
  ASSERT_EQ(serviceState(), platform::kServiceStopped);
  corvane_interface* first = nullptr;
  ASSERT_EQ(create_interface(ctx, &first), 0);
  EXPECT_EQ(serviceState(), platform::kServiceRunning);
  EXPECT_EQ(calls("GetLastChange").size(), 3u) << "polls 21, 21, 0";
  EXPECT_EQ(calls("GetLastChange -> 0").size(), 1u);

  corvane_interface* second = nullptr;
  ASSERT_EQ(create_interface(ctx, &second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(calls("connect uid=").size(), 2u) << "the second create connects anew";
  // Two creates on one thread gave one object, so one release is enough.
  EXPECT_EQ(release_interface(ctx, first), 0);
}

TEST_F(FakeServiceTest, NoClassRecordAfterTenAttempts) {
  // Raised from shortTiming's 5 ms to make the ten waits measurable: 10 * 30 = 300 ms.
  ctx.timing.activation_retry_ms = 30;
  corvane_interface* object = nullptr;
  const auto start = std::chrono::steady_clock::now();
  // 0x80040154 is "class not registered"; as an int it is negative, hence the cast.
  EXPECT_EQ(create_interface(ctx, &object), static_cast<int>(0x80040154u));
  // Ten waits, not nine: the last failed attempt is followed by its wait too. Just a lower bound
  // is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10 * 30));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(ctx.registry.count(), 1u) << "the object stays registered for the thread's next create";
  // create handed out no pointer, so the object left behind is fetched by its thread id in order
  // to release it.
  corvane_class* registered = ctx.registry.find(current_thread_id());
  EXPECT_EQ(release_interface(ctx, registered), 0);
}

// connections and infoCalls are the expected numbers of log lines for connects and for
// GetConnectionInformation, so a hidden retry shows up as 2.
struct GuardCase {
  const char* name;
  const char* script;
  int result;
  size_t connections;
  size_t infoCalls;
};

TEST_F(FakeServiceTest, GuardReconnectsOnlyForLostConnections) {
  // 21 makes the readiness poll repeat, but as the result of an ordinary call it goes to the
  // caller without a reconnect.
  const GuardCase cases[] = {
      // poll (1), ping (2), the call (3) dropped; reconnect: poll (4); the retry (5) is final.
      {"dropped at a call", "drop 3\nresult GetConnectionInformation 1234\n", 1234, 2, 2},
      {"21 passed through", "result GetConnectionInformation 21\n", 21, 1, 1},
      {"plain success", "", 0, 1, 1},
  };
  install("");
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts below must start from zero; the previous case's process has been stopped by then.
    fs::remove(home + "/fake-calls.log");
    writeScript(c.script);
    corvane_interface* object = nullptr;
    ASSERT_EQ(create_interface(ctx, &object), 0);
    EXPECT_EQ(connInfo(object), c.result);
    EXPECT_EQ(calls("connect uid=").size(), c.connections);
    EXPECT_EQ(calls("GetConnectionInformation").size(), c.infoCalls);
    EXPECT_EQ(release_interface(ctx, object), 0);
    // The next case starts a fake with its own script.
    std::optional<platform::ServiceManager> scm;
    std::optional<platform::ServiceHandle> svc;
    ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm, store), 0u);
    ASSERT_EQ(scm->openService("swarmelsrv", platform::kServiceAllAccess, svc), 0u);
    svc->hardStop();
  }
}

struct MemoryCase {
  const char* name;
  uint64_t workingSet;
  uint64_t pagefile;
  bool restart;
  bool statistics = false;  // asked through GetTransferStatistics
};

TEST_F(FakeServiceTest, LargeServiceIsRestartedOnceWithItsLine) {
  // The limit is 0xE0000000 bytes, which is 3.5 GiB. Reaching it in either value is enough, and
  // one byte less in both is not.
  const MemoryCase cases[] = {
      {"working set at the limit", 0xE0000000ull, 0, true},
      {"pagefile usage alone", 0, 0xE0000000ull, true},
      {"just below", 0xDFFFFFFFull, 0xDFFFFFFFull, false},
      {"transfer statistics run the same check", 0xE0000000ull, 0, true, true},
  };
  install("");
  // Hour, minute, month and day have no leading zeros, as in "9:5 3/7/2031 The swarmelsrv ...".
  // regex_match has to cover the whole file, so a second restart line would fail the test as well.
  const std::regex line(
      "([0-9]|1[0-9]|2[0-3]):([0-9]|[1-5][0-9]) ([1-9]|1[0-2])/([1-9]|[12][0-9]|3[01])/20[0-9][0-9] "
      "The swarmelsrv service was restarted successfully\\.\r\n");
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home + "/fake-calls.log");
    fs::remove(ctx.restart_log_path);
    writeScript("memory " + std::to_string(c.workingSet) + " " + std::to_string(c.pagefile) + "\n");
    corvane_interface* object = nullptr;
    ASSERT_EQ(create_interface(ctx, &object), 0);
    // at() throws if the log has no start line, which fails the test instead of reading past an
    // empty vector.
    const std::string firstPid = pidOf(calls(" start").at(0));
    corvane_transfer_statistics stats{};
    // The caller gets 0 with or without a restart: the call is completed on the new process.
    EXPECT_EQ(c.statistics ? object->GetTransferStatistics(&stats) : connInfo(object), 0);
    if (c.restart) {
      EXPECT_TRUE(std::regex_match(slurp(ctx.restart_log_path), line)) << slurp(ctx.restart_log_path);
      EXPECT_EQ(calls("corvane_datatypes -> 3").size(), 1u);
      // The new process reads the same script and reports the same size, yet there is no third
      // start: one call restarts the service at most once.
      ASSERT_EQ(calls(" start").size(), 2u);
      EXPECT_NE(pidOf(calls(" start")[1]), firstPid) << "a new service process";
      EXPECT_EQ(serviceState(), platform::kServiceRunning);
      EXPECT_EQ(calls("GetLastChange -> 0").size(), 3u) << "poll, ping, the new connection's poll";
    } else {
      EXPECT_FALSE(fs::exists(ctx.restart_log_path));
      EXPECT_EQ(calls(" start").size(), 1u);
    }
    EXPECT_EQ(release_interface(ctx, object), 0);
    std::optional<platform::ServiceManager> scm;
    std::optional<platform::ServiceHandle> svc;
    ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm, store), 0u);
    ASSERT_EQ(scm->openService("swarmelsrv", platform::kServiceAllAccess, svc), 0u);
    svc->hardStop();
  }
}

TEST_F(FakeServiceTest, StopServiceEndsAServiceThatIgnoresTheStopButNoNamesake) {
  install("ignore-sigterm\n");
  // The same program under the same name, started outside the store.
  const std::string other = rootDir + "/elsewhere";
  fs::create_directories(other);
  fs::copy_file(program, other + "/swarmelsrv");
  platform::SpawnOptions so;
  so.detach = true;
  so.outputFile = "/dev/null";
  pid_t namesake = 0;
  ASSERT_EQ(platform::spawnProcess({other + "/swarmelsrv"}, so, namesake), 0u);
  outside.push_back(namesake);

  corvane_interface* object = nullptr;
  ASSERT_EQ(create_interface(ctx, &object), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(object->StopService(), 0);
  // With shortTiming's 10 ms this is 123 * 10 = 1230 ms of waiting before the process that ignored
  // the stop is ended by force.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(123 * ctx.timing.stop_poll_ms))
      << "every status poll was made";
  EXPECT_EQ(calls("corvane_datatypes").size(), 1u);
  EXPECT_EQ(calls("stop ignored").size(), 1u);
  EXPECT_EQ(serviceState(), platform::kServiceStopped);
  // Signal 0 delivers nothing; kill just reports whether the process exists.
  EXPECT_EQ(::kill(namesake, 0), 0) << "a process is never ended by its name";
  EXPECT_EQ(release_interface(ctx, object), 0);
}

TEST_F(FakeServiceTest, CallerRefusedByPeerCredentials) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a caller as another user";
  install("");
  corvane_interface* object = nullptr;
  ASSERT_EQ(create_interface(ctx, &object), 0);  // root starts it and is admitted
  EXPECT_EQ(release_interface(ctx, object), 0);

  // The other user reaches the socket through a link in a runtime folder of its own; only the
  // server's credential check stands in its way.
  swarmelrpc::Endpoint ep;
  // The socket's file name depends on home, so the link made below must carry the same name for
  // the other user's client to find it.
  ASSERT_EQ(swarmelrpc::endpointForHome(home, ep), 0u);
  char theirs[] = "/tmp/kxfmn-XXXXXX";
  ASSERT_NE(::mkdtemp(theirs), nullptr);
  const std::string theirRun = theirs;
  // mkdtemp creates the folder with mode 0700 for root; without the new owner the other user could
  // not enter its own runtime folder.
  ASSERT_EQ(::chown(theirs, 65534, 65534), 0);
  fs::create_symlink(ep.socketPath, theirRun + "/" + fs::path(ep.socketPath).filename().string());
  ::chmod(runDir.c_str(), 0711);
  ::chmod(ep.socketPath.c_str(), 0666);
  ::chmod(rootDir.c_str(), 0755);
  // apitool is a separate process that ctx does not reach; this file shortens the waits between
  // its ten attempts.
  std::ofstream(rootDir + "/timing.ini") << "[swarmelapi]\nactivation_retry_ms=10\n";

  platform::SpawnOptions so;
  so.outputFile = rootDir + "/out.txt";
  so.environment = {"XDG_RUNTIME_DIR=" + theirRun, "KX_SERVICE_ROOT=" + store,
                    "KX_TIMING_FILE=" + rootDir + "/timing.ini", "PATH=/usr/bin:/bin"};
  pid_t pid = 0;
  // setpriv changes user and group and then runs apitool. Without --clear-groups the process would
  // keep root's supplementary groups.
  ASSERT_EQ(platform::spawnProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    std::string(KX_BIN_DIR) + "/apitool", "connect"},
                                   so, pid),
            0u);
  platform::ProcessExit exit;
  ASSERT_EQ(platform::waitProcess(pid, 60000, exit), 0u);
  const std::string out = slurp(rootDir + "/out.txt");
  fs::remove_all(theirRun);
  // 0x80070005 is "access denied"; the negative number is the same 32 bits read as a signed int.
  EXPECT_NE(out.find("corvane_create_interface: -2147024891 (0x80070005)"), std::string::npos) << out;
  EXPECT_EQ(calls("refused").size(), 10u) << "each of the ten activations refused";
}

}  // namespace
}  // namespace swarmelapi_test
