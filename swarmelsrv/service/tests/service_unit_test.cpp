// The process shell's parts in one process: switches, the engine gate and stop, crash purge,
// the local server's lifetime.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/tests/test_dir.h"
#include "swarmelrpc/channel.h"
#include "swarmelrpc/stub.h"
#include "swarmelsrv/service/command_line.h"
#include "swarmelsrv/service/crash_dumps.h"
#include "swarmelsrv/service/engine_control.h"
#include "swarmelsrv/service/folder_manager_service.h"
#include "swarmelsrv/service/service_module.h"
#include "swarmelsrv/service/tests/test_engine.h"

namespace {

using namespace swarmelsrv;
using swarmelsrv_test::TestEngine;
namespace fs = std::filesystem;

// Runs two separate readers over the same joined line: one asks whether the line as a whole is a
// switch, the other looks for a switch among its tokens. They can disagree both ways: "RegServer"
// passes the first but holds no token, while "-RegServer extra" fails the first and still
// registers.
TEST(CommandLine, WholeLineSwitchesAndModuleTokens) {
  struct Case {
    std::vector<std::string> args;
    // Expected answer of isServiceSwitch for the joined line.
    bool whole;
    // Expected answer of parseModuleSwitch for the same line, whatever the first reader said.
    ModuleSwitch module;
  } cases[] = {
      {{"/regserver"}, true, ModuleSwitch::kRegServer},
      {{"-RegServer"}, true, ModuleSwitch::kRegServer},
      {{"RegServer"}, true, ModuleSwitch::kNone},  // no token without '-' or '/'
      {{"-UNREGSERVER"}, true, ModuleSwitch::kUnregServer},
      {{"-Service"}, true, ModuleSwitch::kService},
      {{"-RegServer", "extra"}, false, ModuleSwitch::kRegServer},
      {{"-RegServerPerUser"}, false, ModuleSwitch::kRegServerPerUser},
      {{"/UnregServerPerUser"}, false, ModuleSwitch::kUnregServerPerUser},
      {{"-Service", "-RegServer"}, false, ModuleSwitch::kRegServer},  // the service switch comes last
      {{"x", "-service"}, false, ModuleSwitch::kService},
      {{"-Embedding"}, false, ModuleSwitch::kNone},
      {{"-RegServerX"}, false, ModuleSwitch::kNone},
      {{"--RegServer"}, false, ModuleSwitch::kRegServer},  // "-RegServer" after the first '-'
      {{}, false, ModuleSwitch::kNone},
  };
  for (const auto& c : cases) {
    const std::string line = joinArguments(c.args);
    SCOPED_TRACE(line);
    EXPECT_EQ(isServiceSwitch(line), c.whole);
    EXPECT_EQ(parseModuleSwitch(line), c.module);
  }
}

// Holds the counting engine and its state as members, so they outlive the EngineControl objects
// that the test bodies build on them. The lock file lies in the test's own folder.
class EngineTest : public ::testing::Test {
 protected:
  platform_test::TestDir dir;
  TestEngine engine;
  EngineState state;
};

// Walks the engine state by hand and checks what the service answers in it. The gated calls give
// 21 in initial, starting, stopping and stopped; corvane_datatypes stops a running engine and,
// called again, reports the state without a second stop.
TEST_F(EngineTest, GateAnswers21UnlessRunningAndDatatypesStopsOnce) {
  EngineControl control(engine, state, dir.file("i.lock"));
  FolderManagerService fm(control);
  const swarmelrpc::Guid g{};
  uint32_t v = 0;
  swarmelrpc::Bstr b = nullptr;
  swarmelrpc::ConnectionInformation ci{};
  swarmelrpc::DownloadProgress dp{};
  // Every slot but 3 and 19.
  auto gated = [&] {
    // Several calls get null arguments, so an answer of 21 also shows that the gate takes
    // precedence over any complaint about them.
    return std::vector<HRESULT>{fm.GetConnectionInformation(&ci),
                                fm.GetLastChange(&v),
                                fm.GetFolderList(0, 1, &b, &v),
                                fm.GetFolderInfoByPath(nullptr, &b),
                                fm.GetFolderInfoByFolderId(&g, &b),
                                fm.GetFolderInfoByContentId(&g, &b),
                                fm.GetDownloadProgressByContentId(&dp),
                                fm.GetFolderStatusByFolderId(&g, &v),
                                fm.AddFolder(0, &g, &g, 0, 0, nullptr, nullptr, nullptr, 0),
                                fm.BeginFolderDownload(&g, 0, 0, 0),
                                fm.EndFolderDownload(&g),
                                fm.StopFolder(&g),
                                fm.RestartFolder(&g),
                                fm.RemoveFolder(nullptr, nullptr, nullptr),
                                fm.TestPortMapping(0, &b, nullptr)};
  };
  const std::vector<HRESULT> all21(15, 21);
  // The stopping state is missing here because it is checked further down, after a real stop has
  // led to it.
  for (int64_t s : {kEngineInitial, kEngineStarting, kEngineStopped}) {
    state.set(s);
    EXPECT_EQ(gated(), all21) << s;
    EXPECT_NE(fm.SetConnectionLimit(0, 0, 0, 0), 21);
  }
  state.set(kEngineRunning);
  // A value unlike the initial 0 shows that an open gate passes the engine's own number through.
  engine.change = 41;
  EXPECT_EQ(fm.GetLastChange(&v), 0);
  EXPECT_EQ(v, 41u);

  EXPECT_EQ(fm.corvane_datatypes(nullptr, nullptr), 3);
  EXPECT_EQ(state.read(), kEngineStopping);
  EXPECT_EQ(gated(), all21);
  EXPECT_NE(fm.SetConnectionLimit(0, 0, 0, 0), 21);
  EXPECT_EQ(fm.corvane_datatypes(nullptr, nullptr), 3);  // the state it found
  EXPECT_EQ(engine.stops, 1);
  // The stop leaves the state at stopping, as checked above, so the move to stopped is made by
  // hand.
  state.set(kEngineStopped);
  EXPECT_EQ(fm.corvane_datatypes(nullptr, nullptr), 1);
  // No refused call wrote to the string pointer, so there is nothing to free.
  EXPECT_EQ(b, nullptr);
}

// Eight threads race to stop one running engine, and exactly one of them may get through to
// Engine::stop. Twenty rounds give the race more chances to show.
TEST_F(EngineTest, ConcurrentStopsStopTheEngineOnce) {
  EngineControl control(engine, state, dir.file("i.lock"));
  for (int round = 0; round < 20; ++round) {
    state.set(kEngineRunning);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { control.stopEngine(); });
    // All threads must be done before the count is read and before the next round sets the state
    // back to running; a late one would stop the engine of the wrong round.
    for (auto& t : threads) t.join();
    // The count runs on over the rounds: 1 after round 0, 20 after round 19.
    EXPECT_EQ(engine.stops, round + 1);
  }
}

TEST_F(EngineTest, OneEnginePerInstallAndAFailedStartLetsTheLockGo) {
  // The last argument is how long to wait for the install's lock, in milliseconds: 0 here, 50 for
  // the instance that must give up, 5000 for the one that must outlast the release.
  EngineControl first(engine, state, dir.file("i.lock"), 0);
  TestEngine other;
  EngineState otherState;
  EngineControl second(other, otherState, dir.file("i.lock"), 50);
  ASSERT_EQ(first.startEngine(), 0u);
  EXPECT_EQ(second.startEngine(), platform::kErrorDatabaseDoesNotExist);
  // The lock is taken before the engine is started, so a refused instance leaves its engine
  // untouched. That is why the count further down is 1 and not 2.
  EXPECT_EQ(other.starts, 0);

  // An instance that lets the install go within the wait hands it over.
  EngineControl third(other, otherState, dir.file("i.lock"), 5000);
  // The release comes after 100 ms, while the main thread is already waiting in startEngine, well
  // within its 5000 ms.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.releaseInstance();
  });
  EXPECT_EQ(third.startEngine(), 0u);
  release.join();
  EXPECT_EQ(other.starts, 1);

  TestEngine failing;
  failing.startResult = 1065;
  EngineState s3;
  platform_test::TestDir d2;
  {
    EngineControl c(failing, s3, d2.file("i.lock"));
    // The engine's own error comes back unchanged. By the time c4 tries the same lock file, c has
    // failed and also gone out of scope.
    EXPECT_EQ(c.startEngine(), 1065u);
  }
  EngineControl c4(other, otherState, d2.file("i.lock"));
  EXPECT_EQ(c4.startEngine(), 0u);
}

TEST(CrashDumps, PurgeKeepsTheSevenGreatestNamesAndFolders) {
  platform_test::TestDir dir;
  const std::string folder = crashDumpFolder(dir.path());
  fs::create_directories(folder + "/sub");
  std::vector<std::string> names;
  for (int day = 1; day <= 10; ++day) {
    char name[80];
    std::snprintf(name, sizeof name, "%s2603%02d-094500.dmp", kCrashDumpPrefix, day);
    names.push_back(name);
  }
  // Created newest first, so creation order (and often listing order) is not name order.
  for (auto it = names.rbegin(); it != names.rend(); ++it) std::ofstream(folder + "/" + *it) << "x";
  ::chmod((folder + "/" + names[0]).c_str(), 0444);  // read-only files go too
  // Ten reports less the seven kept gives 3; the subfolder is not counted.
  EXPECT_EQ(purgeCrashDumps(dir.path()), 3u);
  std::vector<std::string> left;
  // Directory iteration has no set order, so both lists are sorted before they are compared.
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Skips days 01 to 03, so days 04 to 10 are expected, plus the folder: eight entries.
  std::vector<std::string> expected(names.begin() + 3, names.end());
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  // A home without a report folder is no error; nothing is removed and the count is 0.
  EXPECT_EQ(purgeCrashDumps(dir.path() + "/none"), 0u);
}

// Runs the module's local server against the counting engine, on a socket and store in the test's
// folder. An idle end takes 300 + 100 = 400 ms, which the sleeps and bounds below build on.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.socketPath = dir.file("fm.sock");
    options.shutdownTimeoutMs = 300;
    options.shutdownPauseMs = 100;
    options.registration.storeRoot = dir.file("store");
    // No test here calls startEngine, so the state is set by hand; otherwise calls would answer 21
    // and there would be no running engine to stop.
    state.set(kEngineRunning);
  }

  std::unique_ptr<swarmelrpc::FolderManagerStub> connect() {
    std::unique_ptr<swarmelrpc::SocketChannel> ch;
    // The server comes up on another thread and may not be listening yet, so a failed connect is
    // tried again up to 400 times at 5 ms, about 2 s. After that the result is null.
    for (int i = 0; i < 400 && swarmelrpc::SocketChannel::connect(options.socketPath, ch) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ch) return nullptr;
    return std::make_unique<swarmelrpc::FolderManagerStub>(std::move(ch));
  }

  platform_test::TestDir dir;
  TestEngine engine;
  EngineState state;
  ModuleOptions options;
};

TEST_F(LocalServerTest, EndsAfterTheDelayOnceTheLastClientWent) {
  EngineControl control(engine, state, dir.file("i.lock"));
  FolderManagerService fm(control);
  ServiceModule module(control, fm, options);
  // Atomic because it is read while the runner is still at work; result and endAt are plain and
  // may be read only after the join.
  std::atomic<bool> ended{false};
  HRESULT result = -5;
  std::chrono::steady_clock::time_point endAt;
  std::thread runner([&] {
    result = module.main("-Embedding");
    endAt = std::chrono::steady_clock::now();
    ended = true;
  });
  auto a = connect();
  ASSERT_TRUE(a);
  auto b = connect();
  uint32_t v = 9;
  EXPECT_EQ(a->GetLastChange(&v), 0);
  a.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // one client is still there
  EXPECT_FALSE(ended);
  // Taken before the last client goes, so the measured time contains the whole delay and the lower
  // bound can be the full 400 ms.
  const auto lastGone = std::chrono::steady_clock::now();
  b.reset();
  runner.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(endAt - lastGone).count();
  EXPECT_GE(took, 400);  // 300 ms delay + 100 ms pause
  EXPECT_LT(took, 3000);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(engine.stops, 1);
  EXPECT_FALSE(fs::exists(options.socketPath));
}

// A client that comes while the idle server ends must not reach an engine that is stopping (its
// calls would answer 21): the socket is gone before the engine stops, so it starts the next server.
TEST_F(LocalServerTest, AnIdleEndClosesTheSocketBeforeTheEngineStops) {
  EngineControl control(engine, state, dir.file("i.lock"));
  FolderManagerService fm(control);
  ServiceModule module(control, fm, options);
  // Both start as true, so the checks also fail if the stop hook never ran.
  bool socketAtStop = true, connectedAtStop = true;
  // The hook runs inside the engine's stop and must be set before the runner starts. It tests the
  // file and a connect separately, since a listener could outlive its removed file.
  engine.onStop = [&] {
    socketAtStop = fs::exists(options.socketPath);
    std::unique_ptr<swarmelrpc::SocketChannel> ch;
    connectedAtStop = swarmelrpc::SocketChannel::connect(options.socketPath, ch) == 0;
  };
  std::thread runner([&] { EXPECT_EQ(module.main("-Embedding"), 0); });
  auto a = connect();
  ASSERT_TRUE(a);
  a.reset();
  runner.join();
  EXPECT_EQ(engine.stops, 1);
  EXPECT_FALSE(socketAtStop);
  EXPECT_FALSE(connectedAtStop);
}

TEST_F(LocalServerTest, QuitBeforeAnyClientStillStopsTheEngineOnce) {
  EngineControl control(engine, state, dir.file("i.lock"));
  FolderManagerService fm(control);
  ServiceModule module(control, fm, options);
  // The request arrives before the server runs, so the module has to remember it until
  // runLocalServer looks.
  module.requestQuit();
  EXPECT_EQ(module.runLocalServer(), 0);
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(state.read(), kEngineStopping);
}

TEST_F(LocalServerTest, ListenFailureIsReturnedWithoutStoppingTheEngine) {
  // Binding a Unix socket fails when its path already exists, which gives a dependable listen
  // failure.
  fs::create_directories(options.socketPath);  // a folder where the socket should be
  EngineControl control(engine, state, dir.file("i.lock"));
  FolderManagerService fm(control);
  ServiceModule module(control, fm, options);
  EXPECT_LT(module.runLocalServer(), 0);
  // The engine was not stopped on this path, so ending it remains with whoever started it.
  EXPECT_EQ(engine.stops, 0);
}

}  // namespace
