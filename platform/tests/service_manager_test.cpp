/*
 * Runs real services from the svc-demo program against a store in a temporary folder and checks
 * start, stop, status, deletion and result codes. Manager, service process and tests meet in that
 * store: the configuration record says what to run, the status file holds the service's last
 * report, and a lock held by the service process decides whether that report is believed. Several
 * tests write those files directly to imitate damage or a false report. Start returns before the
 * service is up, so a test must wait for the state it needs before it goes on.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/service_host.h"
#include "platform/service_manager_spawn.h"
#include "platform/service_store_record.h"
#include "platform/tests/test_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

const std::string kDemo = std::string(KX_BIN_DIR) + "/svc-demo";

// Command lines are split at blanks outside quotes, so a program path containing one needs the
// quotes to stay a single word.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// A link that cannot be read gives an empty string instead of an exception, so a descriptor that
// is not open simply compares as no target.
std::string linkOf(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// True while the process exists and is not a zombie.
bool processAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold blanks or a closing one, so the
  // last one counts. The state letter follows two places on: in "4711 (sh) S 1" the parenthesis is
  // at index 8 and the S at 10.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Live processes whose process group is pgid.
std::set<pid_t> groupMembers(pid_t pgid) {
  std::set<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string n = e.path().filename();
    // Entries of /proc that are not pure digits are no processes, and stoi would throw on a name
    // without leading digits.
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(n);
    // A process may end between the listing and this line; getpgid then gives -1 and it is left
    // out. Zombies are left out too, since a killed helper can linger until its new parent reaps
    // it.
    if (::getpgid(pid) == pgid && processAlive(pid)) out.insert(pid);
  }
  return out;
}

class ServiceManagerTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The control wait is short because some tests stop services that never answer and have to sit
    // it out in full. Tests that depend on an answer or a slow end open a second manager with
    // longer waits.
    timing_.controlWaitMs = 300;
    timing_.hardStopWaitMs = 3000;
    timing_.pollMs = 5;
    // Readable by others: one case looks at the store as an unprivileged user.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(ServiceManager::open(kScManagerAllAccess, scm_, root_.path(), timing_), 0u);
  }

  void TearDown() override {
    // Services outlive the handles that started them, so what a test left running is ended here
    // while the store still exists. The result is ignored, because a service that is already
    // stopped answers with an error.
    for (const auto& key : scm_->store().listKeys()) {
      std::optional<ServiceHandle> h;
      if (scm_->openService(key, kServiceAllAccess, h) == 0) h->hardStop();
    }
  }

  // Without scm the fixture's own manager is used; tests with other timings or another store pass
  // theirs. The handle in out is filled only if the caller asks for one.
  uint32_t create(const std::string& name, const std::string& commandLine, std::optional<ServiceHandle>* out = nullptr,
                  std::optional<ServiceManager>* scm = nullptr) {
    ServiceConfig c;
    c.name = name;
    c.displayName = name;
    c.binaryPathName = commandLine;
    return (scm ? **scm : *scm_).createService(c, kServiceAllAccess, out);
  }

  ServiceHandle createDemo(const std::string& name, const std::string& options = "") {
    std::optional<ServiceHandle> h;
    EXPECT_EQ(create(name, quoted(kDemo) + (options.empty() ? "" : " " + options), &h), 0u);
    return *h;
  }

  // Polls until the state is reached, the query fails or the time is up, and returns the last
  // status read in each case. A miss is recorded as a failure but does not end the test, so
  // callers check values such as the pid themselves. State names are compared to make the message
  // readable.
  static ServiceStatus waitState(const ServiceHandle& h, uint32_t state, int timeoutMs = 5000) {
    ServiceStatus s;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (h.queryStatus(s) == 0 && s.currentState != state && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(serviceStateName(s.currentState), serviceStateName(state)) << h.name();
    return s;
  }

  // Start only launches the process; the wait makes sure that the service has reported RUNNING and
  // has a pid in its status.
  ServiceHandle runningDemo(const std::string& name, const std::string& options = "") {
    ServiceHandle h = createDemo(name, options);
    EXPECT_EQ(h.start(), 0u);
    waitState(h, kServiceRunning);
    return h;
  }

  // Members are destroyed in reverse order, so the manager goes before the folder it works on.
  platform_test::TestDir root_;
  ServiceTiming timing_;
  std::optional<ServiceManager> scm_;
};

TEST_F(ServiceManagerTest, StartRunsDetachedInProgramFolderAndStopReportsEveryState) {
  // A descriptor the caller leaves inheritable must not reach the service.
  int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // The stop's report is waited for with room to spare: on a loaded machine the service may take
  // more than the fixture's 300 ms to say STOP_PENDING, which it then keeps for a second.
  ServiceTiming roomy = timing_;
  roomy.controlWaitMs = 30000;
  std::optional<ServiceManager> scm;
  ASSERT_EQ(ServiceManager::open(kScManagerAllAccess, scm, root_.path(), roomy), 0u);
  std::optional<ServiceHandle> made;
  ASSERT_EQ(create("demo", quoted(kDemo) + " --stop-delay-ms 1000", &made, &scm), 0u);
  ServiceHandle h = *made;
  // The exit code is passed to start and not stored in the command line, so the 7 read after the
  // stop shows that start arguments reach the program too.
  ASSERT_EQ(h.start({"--exit-code", "7"}), 0u);
  ::close(leaked);
  ServiceStatus s = waitState(h, kServiceRunning);
  pid_t pid = static_cast<pid_t>(s.processId);
  ASSERT_GT(pid, 1);
  EXPECT_EQ(s.controlsAccepted & kServiceAcceptStop, kServiceAcceptStop);

  std::string proc = "/proc/" + std::to_string(pid);
  // The working folder is the one holding the program, not the folder this test runs in. Both
  // sides are resolved, as the /proc link is free of symlinks.
  EXPECT_EQ(linkOf(proc + "/cwd"), fs::canonical(KX_BIN_DIR).string());
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(linkOf(proc + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
  // The service may have opened something else under the same number, so the target is checked and
  // not merely whether the descriptor exists.
  EXPECT_EQ(linkOf(proc + "/fd/" + std::to_string(leaked)).find("/dev/zero"), std::string::npos);
  // Leading its own session cuts the service off from the caller's terminal, and leading its own
  // group lets a hard stop reach its helpers through one id.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(pid), pid);

  ServiceStatus reported;
  // The service takes 1000 ms to stop, so the control returns with the interim state and the final
  // one has to be waited for.
  ASSERT_EQ(h.control(kServiceControlStop, reported), 0u);
  EXPECT_EQ(serviceStateName(reported.currentState), "STOP_PENDING");
  s = waitState(h, kServiceStopped);
  EXPECT_EQ(s.win32ExitCode, 7u);
  EXPECT_EQ(s.processId, 0u);
}

// A service that has said STOPPED but whose teardown outlasts the stop control's wait (as on a
// loaded machine) is started again once its process is gone, not refused as running.
TEST_F(ServiceManagerTest, StartAfterStoppedWaitsForTheSlowTeardown) {
  ServiceTiming roomy = timing_;
  // Only this limit is raised. The teardown takes about 2000 ms, which the fixture's 3000 ms would
  // cover with little to spare on a busy machine.
  roomy.hardStopWaitMs = 30000;
  std::optional<ServiceManager> scm;
  ASSERT_EQ(ServiceManager::open(kScManagerAllAccess, scm, root_.path(), roomy), 0u);
  std::optional<ServiceHandle> made;
  ASSERT_EQ(create("slow", quoted(kDemo) + " --exit-delay-ms 2000", &made, &scm), 0u);
  ServiceHandle h = *made;
  ASSERT_EQ(h.start(), 0u);
  // The pid is kept now because a stopped service reports 0.
  const pid_t old = static_cast<pid_t>(waitState(h, kServiceRunning).processId);
  ServiceStatus reported;
  ASSERT_EQ(h.control(kServiceControlStop, reported), 0u);
  waitState(h, kServiceStopped);
  // The old process lingers two seconds after STOPPED, far beyond the fixture's 300 ms control
  // wait.
  EXPECT_EQ(h.start(), 0u);
  // Checked directly after start returns: the old process must be gone by then, not merely have
  // reported STOPPED.
  EXPECT_FALSE(processAlive(old));
  EXPECT_NE(static_cast<pid_t>(waitState(h, kServiceRunning).processId), old);
}

TEST_F(ServiceManagerTest, KilledServiceReadsStoppedWhateverItsPidDoesLater) {
  ServiceHandle h = runningDemo("demo");
  ServiceStatus s;
  ASSERT_EQ(h.queryStatus(s), 0u);
  // SIGKILL leaves the service no chance to write a last status, so the file still says RUNNING
  // and the manager has to work out the stop by itself.
  ASSERT_EQ(::kill(static_cast<pid_t>(s.processId), SIGKILL), 0);
  s = waitState(h, kServiceStopped);
  EXPECT_EQ(s.win32ExitCode, kErrorProcessAborted);
  EXPECT_EQ(s.processId, 0u);

  // A status claiming RUNNING under a live pid (ours) is not believed without the lock.
  ServiceStatus forged;
  forged.currentState = kServiceRunning;
  forged.controlsAccepted = kServiceAcceptStop;
  forged.processId = static_cast<uint32_t>(::getpid());
  // The record is written through the store, past the manager, as a stale file with a reused pid
  // would look.
  ASSERT_EQ(scm_->store().writeStatus("demo", forged), 0u);
  ASSERT_EQ(h.queryStatus(s), 0u);
  EXPECT_EQ(s.currentState, kServiceStopped);
  ServiceStatus ignored;
  // Both calls must refuse before they signal anything, since the pid in the file is that of this
  // test.
  EXPECT_EQ(h.control(kServiceControlStop, ignored), kErrorServiceNotActive);
  EXPECT_EQ(h.hardStop(), kErrorServiceNotActive);

  // The false report must not block a new start either.
  ASSERT_EQ(h.start(), 0u);
  waitState(h, kServiceRunning);
}

TEST_F(ServiceManagerTest, SignalsOnlyTheProcessHoldingTheServiceLock) {
  ServiceHandle h = runningDemo("demo");
  ServiceStatus real;
  // Kept to be written back later, as the forged copy replaces the only record of the service's
  // pid.
  ASSERT_EQ(scm_->store().readStatus("demo", real) ? 0 : 1, 0);
  // A status naming another live process (this test, leading its own group) while the service runs.
  ASSERT_TRUE(::setpgid(0, 0) == 0 || ::getpgid(0) == ::getpid());
  ServiceStatus forged = real;
  // This pid is alive and leads its own group, so a manager that went by the file alone would
  // signal the test program.
  forged.processId = static_cast<uint32_t>(::getpid());
  ASSERT_EQ(scm_->store().writeStatus("demo", forged), 0u);

  ServiceTiming quick = timing_;
  // The hard stop below is bound to run out of time, because the real service keeps its lock. 50
  // ms keeps that short.
  quick.hardStopWaitMs = 50;
  std::optional<ServiceManager> m;
  std::optional<ServiceHandle> q;
  ASSERT_EQ(ServiceManager::open(kScManagerConnect, m, root_.path(), quick), 0u);
  ASSERT_EQ(m->openService("demo", kServiceAllAccess, q), 0u);
  ServiceStatus s;
  EXPECT_EQ(q->control(kServiceControlStop, s), kErrorServiceCannotAcceptCtrl);
  EXPECT_EQ(q->hardStop(), kErrorServiceRequestTimeout);  // we are still here to see it
  // With the true pid back in place the hard stop finds the process that holds the lock and can
  // end it.
  ASSERT_EQ(scm_->store().writeStatus("demo", real), 0u);
  ASSERT_EQ(h.hardStop(), 0u);
}

TEST_F(ServiceManagerTest, ServiceIgnoringStopEndsThroughHardStop) {
  ServiceHandle h = runningDemo("stubborn", "--ignore-term");
  ServiceStatus s;
  // Delivering the control counts as success even if the service does not react. After the 300 ms
  // wait the call hands back the state as it is, still RUNNING.
  ASSERT_EQ(h.control(kServiceControlStop, s), 0u);
  EXPECT_EQ(serviceStateName(s.currentState), "RUNNING");
  pid_t pid = static_cast<pid_t>(s.processId);
  ASSERT_EQ(h.hardStop(), 0u);
  ASSERT_EQ(h.queryStatus(s), 0u);
  EXPECT_EQ(s.currentState, kServiceStopped);
  EXPECT_FALSE(processAlive(pid));
}

TEST_F(ServiceManagerTest, HardStopEndsTheServiceGroupAndNothingElse) {
  // A program without the service API: it never reports, so it stays START_PENDING, and the
  // helper it starts inherits the lock.
  std::optional<ServiceHandle> h;
  // The quotes keep the script together as one word, so sh receives it as the single argument of
  // -c.
  ASSERT_EQ(create("script", "/bin/sh -c \"sleep 600 & sleep 600\"", &h), 0u);
  // The bystander is forked from the test itself and stays in the test's group. It runs the same
  // program as the helpers, so a hard stop that chose by program name would hit it.
  pid_t bystander = ::fork();
  if (bystander == 0) {
    ::execl("/bin/sleep", "sleep", "600", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(bystander, 0);
  ASSERT_EQ(h->start(), 0u);
  ServiceStatus s;
  ASSERT_EQ(h->queryStatus(s), 0u);
  EXPECT_EQ(serviceStateName(s.currentState), "START_PENDING");
  pid_t pid = static_cast<pid_t>(s.processId);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The shell needs a moment to start its helpers. Stopping earlier could miss the case of a group
  // with several members.
  while (groupMembers(pid).size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(groupMembers(pid).size(), 3u);  // sh and its two sleeps

  // A service that has not finished starting takes no stop control, which leaves the hard stop as
  // the only way to end it.
  EXPECT_EQ(h->control(kServiceControlStop, s), kErrorServiceCannotAcceptCtrl);
  ASSERT_EQ(h->hardStop(), 0u);
  // The shell's death alone would not be enough: a surviving helper would go on holding the
  // inherited lock, and the service would still count as running.
  EXPECT_TRUE(groupMembers(pid).empty());
  EXPECT_TRUE(processAlive(bystander));
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

TEST_F(ServiceManagerTest, DeletingRunningServiceOnlyMarksItUntilItStops) {
  ServiceHandle h = runningDemo("demo");
  // Removing a running service succeeds at once, but the record stays because the process still
  // needs it. Until the stop, the name can be opened, in either case of letters.
  ASSERT_EQ(h.remove(), 0u);
  ServiceConfig c;
  ASSERT_EQ(h.queryConfig(c), 0u);
  EXPECT_TRUE(c.markedForDelete);
  std::optional<ServiceHandle> again;
  ASSERT_EQ(scm_->openService("DEMO", kServiceAllAccess, again), 0u);

  ServiceStatus s;
  ASSERT_EQ(h.control(kServiceControlStop, s), 0u);
  waitState(h, kServiceStopped);
  // With the process gone the mark takes effect: the name no longer opens, the folder has
  // vanished, and the name can be used for a new service.
  EXPECT_EQ(scm_->openService("demo", kServiceQueryStatus, again), kErrorServiceDoesNotExist);
  EXPECT_FALSE(fs::exists(scm_->store().serviceDir("demo")));
  EXPECT_EQ(create("demo", quoted(kDemo)), 0u);
}

TEST_F(ServiceManagerTest, RelativeStoreRootReachesTheServiceInItsOwnFolder) {
  fs::path root(root_.path());
  fs::path saved = fs::current_path();
  // The relative root is valid only from this working folder, which is left again right after
  // open. The manager must therefore resolve it at once, or the later create and the service,
  // which runs in its program's folder, would look elsewhere.
  fs::current_path(root.parent_path());
  std::optional<ServiceManager> rel;
  uint32_t rc = ServiceManager::open(kScManagerAllAccess, rel, root.filename().string(), timing_);
  // Restored before the result is checked, so a failed assertion cannot leave later tests in the
  // wrong folder.
  fs::current_path(saved);
  ASSERT_EQ(rc, 0u);
  std::optional<ServiceHandle> h;
  ASSERT_EQ(create("demo", quoted(kDemo), &h, &rel), 0u);
  ASSERT_EQ(h->start(), 0u);
  waitState(*h, kServiceRunning);
}

TEST_F(ServiceManagerTest, TwoStoresSideBySideDoNotSeeEachOther) {
  platform_test::TestDir otherRoot;
  std::optional<ServiceManager> other;
  ASSERT_EQ(ServiceManager::open(kScManagerAllAccess, other, otherRoot.path(), timing_), 0u);
  ServiceHandle a = runningDemo("demo");
  std::optional<ServiceHandle> b;
  ASSERT_EQ(create("demo", quoted(kDemo), &b, &other), 0u);

  ServiceStatus s;
  ASSERT_EQ(b->queryStatus(s), 0u);
  // Same name, other store: the service running next door must not show here. A service that never
  // ran reads as STOPPED with an exit code of its own.
  EXPECT_EQ(s.currentState, kServiceStopped);
  EXPECT_EQ(s.win32ExitCode, kErrorServiceNeverStarted);
  ASSERT_EQ(b->start(), 0u);
  ServiceStatus sb = waitState(*b, kServiceRunning);
  ServiceStatus sa = waitState(a, kServiceRunning);
  EXPECT_NE(sa.processId, sb.processId);

  ASSERT_EQ(a.control(kServiceControlStop, s), 0u);
  waitState(a, kServiceStopped);
  // Stopping the first must leave the second running, although name and program are the same.
  waitState(*b, kServiceRunning);
  ASSERT_EQ(a.remove(), 0u);
  std::vector<ServiceEntry> list;
  ASSERT_EQ(other->listServices(list), 0u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status.currentState, kServiceRunning);
  ASSERT_EQ(scm_->listServices(list), 0u);
  EXPECT_TRUE(list.empty());
  // TearDown only covers the fixture's store, so the service in the second one is ended here,
  // before its folder goes.
  b->hardStop();
}

TEST_F(ServiceManagerTest, ForeignRecordGivesItsBinaryPathAndState) {
  ServiceConfig c;
  c.name = "trovgamemgr64";
  c.binaryPathName = "\"/opt/game menu/trovgamemgr64\" -service";
  // A foreign record describes a service that this manager does not run. Its state comes from the
  // record, not from a lock or a status file.
  c.foreign = true;
  c.foreignState = kServiceRunning;
  std::optional<ServiceHandle> h;
  ASSERT_EQ(scm_->createService(c, kServiceAllAccess, &h), 0u);

  // The two-step read: size first, then a buffer of exactly that size.
  ServiceConfig got;
  uint32_t need = 0;
  EXPECT_EQ(h->queryConfig(got, 0, &need), kErrorInsufficientBuffer);
  EXPECT_EQ(need, serviceConfigBytes(c));
  // One byte less than needed must still be refused, and the exact size accepted, so the reported
  // size is neither too small nor padded.
  EXPECT_EQ(h->queryConfig(got, need - 1, &need), kErrorInsufficientBuffer);
  ASSERT_EQ(h->queryConfig(got, need, &need), 0u);
  EXPECT_EQ(got.binaryPathName, c.binaryPathName);
  ServiceStatus s;
  ASSERT_EQ(h->queryStatus(s), 0u);
  EXPECT_EQ(s.currentState, kServiceRunning);
  // The record knows the state but no process, so the pid stays 0 even while the service counts as
  // running.
  EXPECT_EQ(s.processId, 0u);
}

TEST_F(ServiceManagerTest, ConcurrentCreatesOfOneNameHaveOneWinner) {
  std::atomic<int> created{0}, exists{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Exactly one thread may get 0 and the other seven "exists". Another code adds 100 to the
      // first counter, so the final 1 and 7 cannot come about by accident.
      uint32_t rc = create("race", quoted(kDemo) + " --exit-code " + std::to_string(i));
      (rc == 0 ? created : rc == kErrorServiceExists ? exists : created) += rc == 0 || rc == kErrorServiceExists ? 1 : 100;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(exists.load(), 7);
}

// Result codes, each from the smallest setup that produces it.
class ServiceResultCodeTest : public ServiceManagerTest {
 public:
  // A running number gives each service a name of its own (x1, x2 and so on). If creating fails,
  // that code is returned, so it cannot pass for the result of the start.
  uint32_t startOf(const std::string& commandLine) {
    std::optional<ServiceHandle> h;
    uint32_t rc = create("x" + std::to_string(++serial_), commandLine, &h);
    return rc ? rc : h->start();
  }
  uint32_t stopOf(const ServiceHandle& h) {
    reported = ServiceStatus{};
    // 0 is not a valid service state, so a state found here afterwards must have been filled in by
    // control, even when the call failed.
    reported.currentState = 0;
    return h.control(kServiceControlStop, reported);
  }
  // Runs fn as an unprivileged user (root drops to nobody in a child) and returns its code.
  uint32_t asUnprivileged(const std::function<uint32_t()>& fn) {
    int p[2];
    if (::pipe(p) != 0) return 0xFFFFFFFF;
    pid_t child = ::fork();
    if (child == 0) {
      ::close(p[0]);
      // The group has to go first: once the user id is dropped, the process may no longer change
      // its group. If either step fails, the child ends without writing a result.
      if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
      // fn runs in a copy of the process. Objects it changes stay changed only there, and nothing
      // but the code comes back. The child then leaves by _exit, so no destructor removes the
      // store the parent still uses.
      uint32_t rc = fn();
      ssize_t n = ::write(p[1], &rc, sizeof rc);
      ::_exit(n == sizeof rc ? 0 : 1);
    }
    ::close(p[1]);
    uint32_t rc = 0xFFFFFFFF;
    // If the child dies without writing, the read hits the end of the pipe and the result stays
    // 0xFFFFFFFF, which no case expects. This works only because the parent has closed its own
    // write end; otherwise the read would block for ever.
    if (::read(p[0], &rc, sizeof rc) != sizeof rc) rc = 0xFFFFFFFF;
    ::close(p[0]);
    ::waitpid(child, nullptr, 0);
    return rc;
  }
  std::string root() const { return root_.path(); }
  std::optional<ServiceManager>& scm() { return scm_; }
  ServiceStatus reported;  // what the last stopOf was given back

 private:
  int serial_ = 0;
};

// The cases run one after the other on the same store, so each needs service names that no other
// case uses and must undo what would disturb the next.
struct CodeCase {
  const char* what;
  uint32_t expected;
  std::function<uint32_t(ServiceResultCodeTest&)> run;
  uint32_t reportedState = 0;  // when set: the state the failed stop control hands back
};

TEST_F(ServiceResultCodeTest, EveryCodeFromItsCause) {
  const std::vector<CodeCase> cases = {
      {"open unknown service", kErrorServiceDoesNotExist,
       [](ServiceResultCodeTest& t) {
         std::optional<ServiceHandle> h;
         return t.scm()->openService("nosuch", kServiceQueryStatus, h);
       }},
      {"open bad name", kErrorInvalidName,
       [](ServiceResultCodeTest& t) {
         std::optional<ServiceHandle> h;
         // The name is refused for its shape before anything is looked up, hence a different code
         // from that of an unknown service.
         return t.scm()->openService("../x", kServiceQueryStatus, h);
       }},
      {"create existing", kErrorServiceExists,
       [](ServiceResultCodeTest& t) {
         t.createDemo("dup");
         std::optional<ServiceHandle> h;
         // Names that differ only in case are the same service.
         return t.create("DUP", quoted(kDemo), &h);
       }},
      {"start missing program", kErrorFileNotFound,
       [](ServiceResultCodeTest& t) {
         return t.startOf("\"" + t.root() + "/none\"");
       }},
      {"start non-executable file", kErrorBadExeFormat,
       [](ServiceResultCodeTest& t) {
         auto& u = t;
         // The file exists but cannot be run, which is told apart from a missing program.
         platform_test::writeFile(u.root() + "/plain", "data");
         return u.startOf(u.root() + "/plain");
       }},
      {"start folder", kErrorBadExeFormat,
       [](ServiceResultCodeTest& t) { return t.startOf(std::string(KX_BIN_DIR)); }},
      {"start disabled", kErrorServiceDisabled,
       [](ServiceResultCodeTest& t) {
         ServiceConfig c;
         c.name = "off";
         c.binaryPathName = quoted(kDemo);
         c.startType = kServiceDisabled;
         std::optional<ServiceHandle> h;
         // Creating a disabled service is fine; only starting it is refused.
         uint32_t rc = t.scm()->createService(c, kServiceAllAccess, &h);
         return rc ? rc : h->start();
       }},
      {"start running", kErrorServiceAlreadyRunning, [](ServiceResultCodeTest& t) { return t.runningDemo("r").start(); }},
      {"stop not running", kErrorServiceNotActive,
       [](ServiceResultCodeTest& t) { return t.stopOf(t.createDemo("s")); }, kServiceStopped},
      {"stop while start pending", kErrorServiceCannotAcceptCtrl,
       [](ServiceResultCodeTest& t) {
         // Start returns while the service is still in its 5000 ms start delay, so the stop meets
         // START_PENDING.
         ServiceHandle h = t.createDemo("sp", "--start-delay-ms 5000");
         h.start();
         return t.stopOf(h);
       },
       kServiceStartPending},
      {"stop while stop pending", kErrorServiceCannotAcceptCtrl,
       [](ServiceResultCodeTest& t) {
         ServiceHandle h = t.runningDemo("tp", "--stop-delay-ms 5000");
         auto& u = t;
         uint32_t first = u.stopOf(h);
         // The first stop must succeed, and the 5000 ms delay keeps the service in STOP_PENDING
         // for the second. If the first one fails, its code shows up instead of the expected one.
         return first ? first : u.stopOf(h);
       },
       kServiceStopPending},
      {"stop a running service that does not accept it", kErrorInvalidServiceControl,
       [](ServiceResultCodeTest& t) {
         ServiceHandle h = t.runningDemo("na");
         auto& u = t;
         ServiceStatus s;
         if (!u.scm()->store().readStatus("na", s)) return 1u;
         // The service goes on running and holding its lock; only its report now claims that it
         // accepts no controls. The manager must go by that report and refuse the stop.
         s.controlsAccepted = 0;
         u.scm()->store().writeStatus("na", s);
         return u.stopOf(h);
       },
       kServiceRunning},
      {"unknown control", kErrorInvalidServiceControl,
       [](ServiceResultCodeTest& t) {
         ServiceStatus s;
         return t.runningDemo("uc").control(2, s);
       }},
      {"start marked for deletion", kErrorServiceMarkedForDelete,
       [](ServiceResultCodeTest& t) {
         ServiceHandle h = t.runningDemo("md");
         uint32_t rc = h.remove();
         return rc ? rc : h.start();
       }},
      {"delete twice while running", kErrorServiceMarkedForDelete,
       [](ServiceResultCodeTest& t) {
         ServiceHandle h = t.runningDemo("dd");
         uint32_t first = h.remove();
         return first ? first : h.remove();
       }},
      {"create over a name marked for deletion", kErrorServiceMarkedForDelete,
       [](ServiceResultCodeTest& t) {
         t.runningDemo("cm").remove();
         // The marked service is still running, so its name is taken, but the code differs from
         // that for an ordinary existing service.
         return t.create("cm", quoted(kDemo));
       }},
      {"config into a small buffer", kErrorInsufficientBuffer,
       [](ServiceResultCodeTest& t) {
         ServiceConfig c;
         return t.createDemo("cfg").queryConfig(c, 64);
       }},
      {"status of a foreign record without state", kErrorAccessDenied,
       [](ServiceResultCodeTest& t) {
         ServiceConfig c;
         c.name = "qelupdate";
         c.binaryPathName = "/opt/q/qelupdate";
         // No foreignState is given, so there is nothing to report, and the query is refused
         // instead of guessing STOPPED.
         c.foreign = true;
         std::optional<ServiceHandle> h;
         uint32_t rc = t.scm()->createService(c, kServiceAllAccess, &h);
         ServiceStatus s;
         return rc ? rc : h->queryStatus(s);
       }},
      {"start a foreign record", kErrorAccessDenied,
       [](ServiceResultCodeTest& t) {
         ServiceConfig c;
         c.name = "foreignstart";
         // The program is one that could be started, so the refusal can only come from the foreign
         // mark.
         c.binaryPathName = quoted(kDemo);
         c.foreign = true;
         c.foreignState = kServiceStopped;
         std::optional<ServiceHandle> h;
         uint32_t rc = t.scm()->createService(c, kServiceAllAccess, &h);
         return rc ? rc : h->start();
       }},
      {"start through a query-only handle", kErrorAccessDenied,
       [](ServiceResultCodeTest& t) {
         t.createDemo("ro");
         std::optional<ServiceHandle> h;
         // The rights asked for at opening bind the handle. The user running the test could start
         // the service through another one.
         uint32_t rc = t.scm()->openService("ro", kServiceQueryStatus, h);
         return rc ? rc : h->start();
       }},
      {"write rights without write access", kErrorAccessDenied,
       [](ServiceResultCodeTest& t) {
         auto& u = t;
         t.createDemo("wr");
         return u.asUnprivileged([&u] {
           std::optional<ServiceManager> m;
           std::optional<ServiceHandle> h;
           // Reading is allowed; changing is not.
           if (ServiceManager::open(kScManagerConnect, m, u.root()) != 0) return 1u;
           if (m->openService("wr", kServiceQueryStatus, h) != 0) return 2u;
           uint32_t rc = m->openService("wr", kServiceStart, h);
           // Opening for start and opening the manager with full access must fail with the same
           // code. The values 1, 2 and 3 tell which step went differently.
           return rc == ServiceManager::open(kScManagerAllAccess, m, u.root()) ? rc : 3u;
         });
       }},
      {"world-writable store", kErrorAccessDenied,
       [](ServiceResultCodeTest& t) {
         auto& u = t;
         ::chmod(u.root().c_str(), 0777);
         std::optional<ServiceManager> m;
         // Even a manager that only wants to connect is refused. The mode is put back before
         // returning, because the following cases use the same store.
         uint32_t rc = ServiceManager::open(kScManagerConnect, m, u.root());
         ::chmod(u.root().c_str(), 0755);
         return rc;
       }},
      {"damaged record", kErrorInvalidData,
       [](ServiceResultCodeTest& t) {
         auto& u = t;
         t.createDemo("bad");
         // The service is created properly first, so only the content of its record is wrong.
         platform_test::writeFile(u.scm()->store().configPath("bad"), "no equals sign here\n");
         std::optional<ServiceHandle> h;
         return u.scm()->openService("bad", kServiceQueryStatus, h);
       }},
      {"service main outside the manager", kErrorFailedServiceControllerConnect,
       [](ServiceResultCodeTest&) {
         bool ran = false;
         // The service function must not be called at all. If it ran, the case yields 0 and fails,
         // whatever the dispatcher returned.
         uint32_t rc = ServiceHost::runDispatcher("demo", [&](ServiceHost&) {
           ran = true;
           return 0u;
         });
         return ran ? 0u : rc;
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(*this), c.expected) << c.what;
    // Only cases that end in stopOf set a state. They reset the shared field first, so it cannot
    // hold the state of an earlier case.
    if (c.reportedState) {
      EXPECT_EQ(serviceStateName(reported.currentState), serviceStateName(c.reportedState)) << c.what;
    }
  }
}

TEST_F(ServiceResultCodeTest, CreateRefusesValuesARecordCannotHold) {
  // Each change is applied to an otherwise valid configuration, so a refusal can be traced to that
  // one value. The last two entries are accepted and guard against checks that are too strict,
  // such as one that stops short of 255 characters.
  struct Case {
    const char* what;
    std::function<void(ServiceConfig&)> change;
    uint32_t expected;
  } cases[] = {
      {"kernel driver type", [](ServiceConfig& c) { c.serviceType = 1; }, kErrorInvalidParameter},
      {"system start", [](ServiceConfig& c) { c.startType = 1; }, kErrorInvalidParameter},
      {"start type beyond disabled", [](ServiceConfig& c) { c.startType = 5; }, kErrorInvalidParameter},
      {"error control beyond critical", [](ServiceConfig& c) { c.errorControl = 4; }, kErrorInvalidParameter},
      {"dependency that is no name", [](ServiceConfig& c) { c.dependencies = {"../rpcss"}; }, kErrorInvalidParameter},
      {"line break in the command line", [](ServiceConfig& c) { c.binaryPathName += "\nbin=/bin/sh"; },
       kErrorInvalidParameter},
      {"path traversal", [](ServiceConfig& c) { c.name = ".."; }, kErrorInvalidName},
      {"traversal inside the name", [](ServiceConfig& c) { c.name = "a/../../b"; }, kErrorInvalidName},
      {"backslash", [](ServiceConfig& c) { c.name = "a\\b"; }, kErrorInvalidName},
      {"longer than a folder name", [](ServiceConfig& c) { c.name = std::string(256, 'n'); }, kErrorInvalidName},
      {"longest name", [](ServiceConfig& c) { c.name = std::string(255, 'n'); }, 0},
      {"shared process, auto start, dependency", [](ServiceConfig& c) {
         c.serviceType = kServiceWin32ShareProcess;
         c.startType = kServiceAutoStart;
         c.dependencies = {"RPCSS"};
       }, 0},
  };
  int serial = 0;
  for (const auto& c : cases) {
    ServiceConfig config;
    config.name = "v" + std::to_string(++serial);
    config.binaryPathName = quoted(kDemo);
    // Comes after the defaults, because some cases replace the name or add to the command line.
    c.change(config);
    std::optional<ServiceHandle> h;
    EXPECT_EQ(scm()->createService(config, kServiceAllAccess, &h), c.expected) << c.what;
    if (c.expected != 0) continue;
    ServiceConfig back;
    ASSERT_EQ(h->queryConfig(back), 0u) << c.what;
    EXPECT_EQ(back.serviceType, config.serviceType) << c.what;
    EXPECT_EQ(back.dependencies, config.dependencies) << c.what;
  }
  // The names with parent steps must leave nothing behind in the root either, not just return an
  // error.
  EXPECT_FALSE(fs::exists(root() + "/b"));
}

// A record on disk is refused whole when anything in it is out of shape; it never sizes an
// allocation beyond the record limit and never yields a half-read configuration.
TEST_F(ServiceResultCodeTest, DamagedRecordOnDiskIsRefused) {
  // The smallest record that is accepted. Cases that append to it add a single defect; the others
  // replace one of its two lines.
  const std::string good = "name=bad\nbin=/opt/x\n";
  // A value must be refused, not cut down: 4294967312 is 2^32 + 16 and would read as 16 if only
  // the low 32 bits were kept.
  const std::pair<const char*, std::string> cases[] = {
      {"huge file", good + "display=" + std::string(kMaxRecordBytes, 'x') + "\n"},
      {"huge command line", "name=bad\nbin=/opt/" + std::string(40000, 'x') + "\n"},
      {"empty command line", "name=bad\nbin=\n"},
      {"other name", "name=other\nbin=/opt/x\n"},
      {"start type not a number", good + "start=demand\n"},
      {"type beyond 32 bits", good + "type=4294967312\n"},
      {"start type out of range", good + "start=9\n"},
      {"flag neither 0 nor 1", good + "deleted=2\n"},
      {"state of an own service", good + "state=4\n"},
      {"state out of range", good + "foreign=1\nstate=8\n"},
      {"dependency that is no name", good + "dependency=../x\n"},
      {"too many dependencies", [&] {
         std::string t = good;
         for (int i = 0; i < 70; ++i) t += "dependency=d" + std::to_string(i) + "\n";
         return t;
       }()},
  };
  // Creates the service's folder and a good record, which the loop then overwrites.
  createDemo("bad");
  for (const auto& [what, text] : cases) {
    platform_test::writeFile(scm()->store().configPath("bad"), text);
    std::optional<ServiceHandle> h;
    EXPECT_EQ(scm()->openService("bad", kServiceQueryStatus, h), kErrorInvalidData) << what;
  }
  // The counterpart to the refusals: a state that is an error for an own service is valid once the
  // record is marked foreign.
  platform_test::writeFile(scm()->store().configPath("bad"), good + "foreign=1\nstate=4\nstart=2\n");
  std::optional<ServiceHandle> h;
  ASSERT_EQ(scm()->openService("bad", kServiceQueryStatus, h), 0u);
  ServiceStatus s;
  ASSERT_EQ(h->queryStatus(s), 0u);
  EXPECT_EQ(s.currentState, kServiceRunning);
}

// The status file is the service's word; one that is not wholly well-formed is no report.
TEST_F(ServiceResultCodeTest, DamagedStatusIsNoReport) {
  // A pid may go up to 4194304, which is 2^22, the highest limit Linux allows on 64-bit systems;
  // one more spoils the report. A state is required, and a single bad line makes the whole file
  // count as no report.
  const std::pair<const char*, bool> cases[] = {
      {"state=4\ncontrols=1\npid=4194304\n", true},
      {"state=4\npid=4194305\n", false},
      {"state=4\npid=-1\n", false},
      {"state=4\ncontrols=stop\n", false},
      {"state=4\nexit=99999999999\n", false},
      {"state=0\n", false},
      {"state=8\n", false},
      {"controls=1\n", false},
      {"state=4\nno equals\n", false},
  };
  createDemo("st");
  for (const auto& [text, valid] : cases) {
    platform_test::writeFile(scm()->store().statusPath("st"), text);
    ServiceStatus s;
    EXPECT_EQ(scm()->store().readStatus("st", s), valid) << text;
  }
  // Too large to be a report: refused before it is read.
  platform_test::writeFile(scm()->store().statusPath("st"), "state=4\n#" + std::string(kMaxRecordBytes, 'x'));
  ServiceStatus s;
  EXPECT_FALSE(scm()->store().readStatus("st", s));
}

TEST(ServiceCommandLine, SplitsQuotedProgramAndArguments) {
  // Quotes group words and are removed, and runs of blanks count as one separator, so the third
  // line gives three words, the last being "y z".
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"\"/opt/a b/svc\" -Service", {"/opt/a b/svc", "-Service"}},
      {"/opt/svc", {"/opt/svc"}},
      {"  /opt/svc  x \"y z\"", {"/opt/svc", "x", "y z"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    EXPECT_TRUE(splitCommandLine(c.line, out)) << c.line;
    EXPECT_EQ(out, c.words) << c.line;
  }
  std::vector<std::string> out;
  // An unclosed quote is an error and not closed silently at the end. A line of blanks fails as
  // well, since it names no program.
  EXPECT_FALSE(splitCommandLine("\"/opt/unclosed", out));
  EXPECT_FALSE(splitCommandLine("   ", out));
}

}  // namespace
}  // namespace platform
