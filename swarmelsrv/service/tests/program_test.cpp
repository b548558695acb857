// The swarmelsrv program in a temporary install folder with its own service-manager store,
// runtime folder and short shutdown times, driven the way its clients drive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "platform/registration_store.h"
#include "platform/service_manager.h"
#include "platform/tests/test_dir.h"
#include "platform/text.h"
#include "swarmelrpc/activation.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelsrv/service/crash_dumps.h"
#include "testing/netns/private_network.h"

namespace {

using namespace swarmelrpc;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fixture that gives a test its own install: a copy of the built program, a registration store, a
// runtime folder and a timing file, tied together by environment variables. Test bodies run
// switches through run(), activate through createFolderManager into fm, and judge the server from
// outside by its process, instance lock, log and service record.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir.file("home");
    fs::create_directories(home);
    // A real copy, as serverPid compares /proc/<pid>/exe with this path; a symbolic link would
    // resolve to the build folder and no server would be found.
    fs::copy_file(std::string(KX_BIN_DIR) + "/swarmelsrv", program());
    // Each install tree's engine listens on a port of its own; in this test's private network
    // the usual one, else one that engines of parallel tests are unlikely to share.
    const unsigned port = testing::inPrivateNetwork() ? 9927 : 20000 + ::getpid() % 20000;
    fs::create_directories(home + "/appdata/conf");
    // Outside a private network the port lies in 20000 to 39999: process id 41234 gives 20000 +
    // 1234 = 21234. The stream is a temporary, so the file is closed and complete at the end of
    // the statement.
    std::ofstream(home + "/appdata/conf/vnet.ini") << "[NET]\nLOCAL_PORT=" << port << "\nSUPERNODE=" << port << "\n";
    // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal.
    char run[] = "/tmp/kxsrv-XXXXXX";
    ASSERT_NE(::mkdtemp(run), nullptr);
    runDir = run;
    store = dir.file("store");
    // The lifetime tests count on these values: an idle local server goes after about 300 + 100 =
    // 400 ms, and their sleeps of 700 and 800 ms are chosen to lie past that. Change them
    // together.
    std::ofstream(dir.file("timing.ini")) << "[swarmelsrv]\nshutdownTimeoutMs=300\nshutdownPauseMs=100\n";
    ::setenv("XDG_RUNTIME_DIR", runDir.c_str(), 1);
    ::setenv("KX_SERVICE_ROOT", store.c_str(), 1);
    ::setenv("KX_TIMING_FILE", dir.file("timing.ini").c_str(), 1);
    ASSERT_EQ(endpointForHome(home, endpoint), 0u);
    // The same store path goes to activation, to the service manager and to the program's
    // environment; with different ones a test would look at records the program does not write.
    activation.storeRoot = store;
    activation.startTimeoutMs = 20000;
    activation.pollMs = 10;
  }

  void TearDown() override {
    // Dropping the client first lets a local server end by itself after its short delay; a service
    // does not end that way and is stopped below.
    fm.reset();
    // A service left running by a failed test: stopped by its recorded pid.
    std::optional<platform::ServiceManager> scm;
    std::optional<platform::ServiceHandle> svc;
    if (platform::ServiceManager::open(platform::kScManagerConnect, scm, store) == 0 &&
        scm->openService("swarmelsrv", platform::kServiceAllAccess, svc) == 0)
      svc->hardStop();
    // The folders may go only after the server has ended, since its lock and log files lie in them
    // or are still open until then.
    waitForServerGone();
    fs::remove_all(runDir);
  }

  std::string program() const { return home + "/swarmelsrv"; }

  // Runs the program to its end: its exit status, stderr in *err.
  int run(const std::vector<std::string>& args, std::string* err = nullptr) {
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions o;
    o.outputFile = dir.file("out.txt");
    // Output of an earlier run is removed, so that *err can hold nothing but this run's text.
    fs::remove(o.outputFile);
    pid_t pid = 0;
    EXPECT_EQ(platform::spawnProcess(argv, o, pid), 0u);
    platform::ProcessExit exit;
    EXPECT_EQ(platform::waitProcess(pid, 30000, exit), 0u);
    if (err) *err = platform_test::readFile(o.outputFile);
    // Death by a signal is kept apart from a normal exit in the way shells do it: signal 11
    // becomes 139, so a crash cannot pass for status 0.
    return exit.signalled ? 128 + exit.code : exit.code;
  }

  // The running server of this install (found by its program path), or 0.
  pid_t serverPid() const {
    // Parallel tests run programs of the same name, so the name gives candidates and the
    // executable link decides. The error_code form turns a process that has just vanished into an
    // empty path, which does not match, instead of an exception.
    for (pid_t pid : platform::findProcessesByName("swarmelsrv")) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == program()) return pid;
    }
    return 0;
  }

  // Probes by trying to take the lock without blocking. Without O_CREAT the probe leaves no file
  // behind, and a file that cannot be opened counts as free. Closing the descriptor drops a lock
  // the probe did get, so the probe does not keep a server out.
  bool instanceLockFree() const {
    const int fd = ::open(endpoint.instanceLockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  // Waits until no process of this install runs and its instance lock is free (a process
  // loses its program link before its descriptors); false after 10 s.
  bool waitForServerGone(Clock::time_point* at = nullptr) {
    for (int i = 0; i < 2000; ++i) {
      if (serverPid() == 0 && instanceLockFree()) {
        // This is the time the end was noticed, which can lag the real end by a polling pause of 5
        // ms or somewhat more.
        if (at) *at = Clock::now();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  platform::ServiceStatus serviceStatus() {
    std::optional<platform::ServiceManager> scm;
    std::optional<platform::ServiceHandle> svc;
    platform::ServiceStatus st;
    // Stays 0 when the store or the service cannot be opened, so callers get a defined value for a
    // missing service.
    st.currentState = 0;
    if (platform::ServiceManager::open(platform::kScManagerConnect, scm, store) == 0 &&
        scm->openService("swarmelsrv", platform::kServiceQueryStatus, svc) == 0)
      svc->queryStatus(st);
    return st;
  }

  bool serviceInstalled() {
    std::optional<platform::ServiceManager> scm;
    std::optional<platform::ServiceHandle> svc;
    return platform::ServiceManager::open(platform::kScManagerConnect, scm, store) == 0 &&
           scm->openService("swarmelsrv", platform::kServiceQueryStatus, svc) == 0;
  }

  std::optional<std::string> localService() {
    platform::AppIdRegistration app;
    // Three outcomes are told apart: the marker text when the record cannot be read, an empty
    // optional when it exists without a service, and otherwise the service's name.
    if (platform::RegistrationStore(store).readAppId(kAppIdFolderManager, app) != 0) return "<no record>";
    return app.localService;
  }

  std::string ringLog() {
    std::ifstream in(home + "/appdata/temp/swarmelsrv.log", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string ascii;
    // The log holds two bytes per character, low byte first: 73 00 74 00 (hex) gives "st".
    // Characters with a high byte other than 0 are dropped, and so is an odd last byte. A missing
    // log reads as an empty string.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (bytes[i + 1] == 0) ascii += bytes[i];
    return ascii;
  }

  platform_test::TestDir dir;
  std::string home, runDir, store;
  Endpoint endpoint;
  ActivationOptions activation;
  std::unique_ptr<FolderManagerStub> fm;
};

TEST_F(ProgramTest, RegistrationSwitches) {
  EXPECT_EQ(run({"/regserver"}), 0);
  platform::ClassRegistration cls;
  ASSERT_EQ(platform::RegistrationStore(store).readClass(kClsidFolderManager, cls), 0u);
  EXPECT_EQ(cls.localServer, "\"" + program() + "\"");
  EXPECT_EQ(cls.appId, kAppIdFolderManager);
  // An empty optional here means that the application record exists but names no service; "<no
  // record>" would mean that it is missing.
  EXPECT_EQ(localService(), std::nullopt);
  EXPECT_FALSE(serviceInstalled());
  EXPECT_FALSE(fs::exists(home + "/appdata/temp/swarmelsrv.log"));  // no engine on this path

  EXPECT_EQ(run({"-Service"}), 0);
  EXPECT_EQ(localService(), "swarmelsrv");
  ASSERT_TRUE(serviceInstalled());
  EXPECT_EQ(run({"-Service"}), 0);  // installed already: nothing changes

  // Not a whole-line switch: the engine starts, the module's parsing registers, nothing serves.
  // The engine is not stopped by the run; it ends with the process (its threads joined).
  EXPECT_EQ(run({"-RegServer", "extra"}), 0);
  EXPECT_EQ(localService(), std::nullopt);
  EXPECT_FALSE(serviceInstalled());
  const std::string log = ringLog();
  EXPECT_NE(log.find("swarmelsrv64 start."), std::string::npos) << log;
  EXPECT_GT(log.find("swarmelsrv64 exit."), log.find("swarmelsrv64 start.")) << log;
  EXPECT_FALSE(fs::exists(endpoint.socketPath));

  EXPECT_EQ(run({"-UnRegServer"}), 0);
  EXPECT_EQ(platform::RegistrationStore(store).readClass(kClsidFolderManager, cls), platform::kErrorFileNotFound);
  EXPECT_EQ(localService(), "<no record>");
}

TEST_F(ProgramTest, RegServerOverARunningServiceStopsAndDeletesIt) {
  ASSERT_EQ(run({"-Service"}), 0);
  ASSERT_EQ(createFolderManager(activation, fm), kSOk);
  EXPECT_EQ(serviceStatus().currentState, platform::kServiceRunning);
  // The client goes before the switch is run, but a service does not end for lack of clients, so
  // the stop seen below is the work of -RegServer.
  fm.reset();
  EXPECT_EQ(run({"-RegServer"}), 0);
  EXPECT_TRUE(waitForServerGone());
  EXPECT_FALSE(serviceInstalled());
  EXPECT_EQ(localService(), std::nullopt);
  // The next activation runs the program as a local server.
  ASSERT_EQ(createFolderManager(activation, fm), kSOk);
  EXPECT_FALSE(serviceInstalled());
}

TEST_F(ProgramTest, LocalServerServesAndEndsAfterItsLastClient) {
  ASSERT_EQ(run({"-RegServer"}), 0);
  ASSERT_EQ(createFolderManager(activation, fm), kSOk);
  // A start value the server would not answer, so the 1 below must have come through the call.
  uint32_t change = 99;
  EXPECT_EQ(fm->GetLastChange(&change), 0);
  EXPECT_EQ(change, 1u);  // the folder database loaded
  EXPECT_NE(serverPid(), 0);

  // A client killed while connected counts as gone. It tells through a pipe once the server
  // has answered its hello: only then is it surely counted before this client leaves.
  int connected[2];
  ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(connected[0]);
    // The child leaves through _exit or the kill, so it does not run the fixture's destructors,
    // which would remove the folders under the parent.
    std::unique_ptr<SocketChannel> ch;
    if (SocketChannel::connect(endpoint.socketPath, ch) != 0) ::_exit(1);
    if (::write(connected[1], "c", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(connected[1]);
  // If the child fails, its exit closes the last write end: poll then reports the hang-up and read
  // returns 0, which fails at once instead of after 30 s. This needs the parent's own write end
  // closed beforehand.
  pollfd readable{connected[0], POLLIN, 0};
  char said = 0;
  ASSERT_EQ(::poll(&readable, 1, 30000), 1);
  ASSERT_EQ(::read(connected[0], &said, 1), 1) << "the child did not connect";
  ::close(connected[0]);
  fm.reset();
  // Longer than the 400 ms an idle server takes to end, so a server that did not count the child
  // would be gone by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_NE(serverPid(), 0) << "ended while a client was connected";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const auto killed = Clock::now();
  Clock::time_point gone;
  ASSERT_TRUE(waitForServerGone(&gone));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(gone - killed).count();
  // The clock is read after waitpid, when the child's socket is already closed and the server's
  // delay may be under way; the bound therefore leaves 50 ms of slack below 400.
  EXPECT_GE(ms, 350);  // 300 ms delay + 100 ms pause
  EXPECT_LT(ms, 5000);
  EXPECT_NE(ringLog().find("swarmelsrv64 exit."), std::string::npos);
}

TEST_F(ProgramTest, DatatypesStopsTheEngineOnceThenCallsAnswer21) {
  ASSERT_EQ(run({"-RegServer"}), 0);
  ASSERT_EQ(createFolderManager(activation, fm), kSOk);
  EXPECT_EQ(fm->corvane_datatypes(nullptr, nullptr), 3);
  uint32_t v = 0;
  const Guid g{};
  EXPECT_EQ(fm->GetLastChange(&v), 21);
  EXPECT_EQ(fm->StopFolder(&g), 21);
  // This call does not pass the engine gate, so it gives some other answer even after the stop.
  EXPECT_NE(fm->SetConnectionLimit(0, 0, 0, 0), 21);
  EXPECT_EQ(fm->corvane_datatypes(nullptr, nullptr), 3);
  EXPECT_NE(serverPid(), 0);  // the process stays
  const std::string log = ringLog();
  // Two exit lines would make the first and the last match differ in position.
  EXPECT_EQ(log.find("swarmelsrv64 exit."), log.rfind("swarmelsrv64 exit.")) << "stopped twice:\n" << log;
}

TEST_F(ProgramTest, KilledServerGivesNegativeResultAndOneReconnectWorks) {
  ASSERT_EQ(run({"-RegServer"}), 0);
  ASSERT_EQ(createFolderManager(activation, fm), kSOk);
  const pid_t pid = serverPid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(platform::terminateProcess(pid, SIGKILL), 0u);
  // The next activation starts a new server, which needs the instance lock the killed one held
  // until its descriptors were closed.
  ASSERT_TRUE(waitForServerGone());
  uint32_t v = 0;
  // A lost connection shows as a negative result, distinct from the positive 21 of a stopped
  // engine. The old stub does not recover; a new activation replaces it.
  EXPECT_LT(fm->GetLastChange(&v), 0);
  ASSERT_EQ(createFolderManager(activation, fm), kSOk);
  EXPECT_EQ(fm->GetLastChange(&v), 0);
  EXPECT_NE(serverPid(), pid);
}

TEST_F(ProgramTest, ServiceIsStartedByTheManagerAndEndsOnlyByStop) {
  ASSERT_EQ(run({"-Service"}), 0);
  ASSERT_EQ(createFolderManager(activation, fm), kSOk);
  platform::ServiceStatus st = serviceStatus();
  EXPECT_EQ(st.currentState, platform::kServiceRunning);
  EXPECT_EQ(st.controlsAccepted, 0x105u);
  fm.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // past the local server's delay
  EXPECT_EQ(serviceStatus().currentState, platform::kServiceRunning);

  std::optional<platform::ServiceManager> scm;
  std::optional<platform::ServiceHandle> svc;
  ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerConnect, scm, store), 0u);
  // Asks for just the two rights used below: stop for the control, query for the wait.
  ASSERT_EQ(scm->openService("swarmelsrv", platform::kServiceStop | platform::kServiceQueryStatus, svc), 0u);
  ASSERT_EQ(svc->control(platform::kServiceControlStop, st), 0u);
  ASSERT_EQ(svc->waitForState(platform::kServiceStopped, 10000, st), 0u);
  EXPECT_EQ(st.win32ExitCode, 0u);
  EXPECT_TRUE(waitForServerGone());
  EXPECT_NE(ringLog().find("swarmelsrv64 exit."), std::string::npos);
}

TEST_F(ProgramTest, FailingEngineStartIsAnExecFailure) {
  // Another instance of this install holds the instance lock, and keeps it: the wait for it is
  // shortened, as this case runs it out.
  std::ofstream(dir.file("timing.ini")) << "[swarmelsrv]\nshutdownTimeoutMs=300\nshutdownPauseMs=100\ninstanceWaitMs=200\n";
  // O_CREAT is needed as no program has run here yet to make the file. O_CLOEXEC keeps the
  // descriptor out of spawned programs, so the test alone holds the lock until it closes it at the
  // end.
  const int lock = ::open(endpoint.instanceLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  ASSERT_EQ(run({"-RegServer"}), 0);
  EXPECT_EQ(createFolderManager(activation, fm), kCoEServerExecFailure);
  std::string err;
  // An exit status keeps the low eight bits, so a result of -1 arrives as 255; the service record
  // below keeps all 32 bits and shows 0xFFFFFFFF.
  EXPECT_EQ(run({"-Embedding"}, &err), 255);
  EXPECT_NE(err.find("engine did not start"), std::string::npos) << err;

  ASSERT_EQ(run({"-Service"}), 0);
  EXPECT_EQ(createFolderManager(activation, fm), kCoEServerExecFailure);
  const platform::ServiceStatus st = serviceStatus();
  EXPECT_EQ(st.currentState, platform::kServiceStopped);
  EXPECT_EQ(st.win32ExitCode, 0xFFFFFFFFu);
  ::close(lock);
}

TEST_F(ProgramTest, StartPurgesOldReportsAndACrashLeavesANamedOne) {
  const std::string dumps = swarmelsrv::crashDumpFolder(home);
  fs::create_directories(dumps + "/keep");
  for (int day = 10; day > 0; --day) {
    char name[80];
    // The two-digit day makes name order equal date order, which the purge relies on: 260309 sorts
    // before 260310.
    std::snprintf(name, sizeof name, "%s2603%02d-094500.dmp", swarmelsrv::kCrashDumpPrefix, day);
    std::ofstream(dumps + "/" + name) << "old";
  }
  ASSERT_EQ(run({"-RegServer"}), 0);
  ASSERT_EQ(createFolderManager(activation, fm), kSOk);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dumps)) files += e.is_regular_file();
  // Of the ten planted reports, days 01 to 03 are purged and 04 to 10 stay. The two checks below
  // test both sides of that border.
  EXPECT_EQ(files, 7u);
  EXPECT_FALSE(fs::exists(dumps + "/" + swarmelsrv::kCrashDumpPrefix + "260303-094500.dmp"));
  EXPECT_TRUE(fs::exists(dumps + "/" + swarmelsrv::kCrashDumpPrefix + "260304-094500.dmp"));
  EXPECT_TRUE(fs::is_directory(dumps + "/keep"));

  const pid_t pid = serverPid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(platform::terminateProcess(pid, SIGSEGV), 0u);
  ASSERT_TRUE(waitForServerGone());
  std::string report;
  for (const auto& e : fs::directory_iterator(dumps)) {
    const std::string name = e.path().filename().string();
    // The planted names all contain "-0945" and are passed over, which leaves the report the crash
    // wrote.
    if (name.rfind(swarmelsrv::kCrashDumpPrefix, 0) == 0 && name.find("-0945") == std::string::npos) report = name;
  }
  // A name is the prefix, a stamp of 13 characters such as 260304-094500, and the 4 of ".dmp". If
  // no report was found, the empty name fails here, before substr would be given a position out of
  // range.
  ASSERT_EQ(report.size(), std::string(swarmelsrv::kCrashDumpPrefix).size() + 13 + 4) << report;
  EXPECT_EQ(report.substr(report.size() - 4), ".dmp");
  EXPECT_NE(platform_test::readFile(dumps + "/" + report).find("Signal: SIGSEGV"), std::string::npos);
}

}  // namespace
