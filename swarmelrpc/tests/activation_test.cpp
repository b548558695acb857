// Activation against a temporary registration store and runtime folder.
#include "swarmelrpc/activation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/registration_store.h"
#include "platform/tests/test_dir.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelrpc/server.h"
#include "swarmelrpc/tests/fake_folder_manager.h"

namespace {

using namespace swarmelrpc;

// Runs createFolderManager against a registration store and an install folder that are new for
// each test. A test writes a shell script as the server program, records its command line in the
// store, then activates; both steps go through options.storeRoot, so the record must be there
// first. Activation has to reach a server at the address that follows from the install folder, or
// give the matching failure.
class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Socket addresses are short: the runtime folder cannot live in the (long) test folder.
    char run[] = "/tmp/kxrpc-XXXXXX";
    // mkdtemp writes the chosen name back into run, so run names the folder only after this call.
    ASSERT_NE(::mkdtemp(run), nullptr);
    runDir = run;
    ::setenv("XDG_RUNTIME_DIR", run, 1);
    options.storeRoot = dir.file("store");
    options.startTimeoutMs = 5000;
    options.pollMs = 10;
    std::filesystem::create_directories(dir.file("home"));
  }

  // A program in the install folder made of a shell script.
  std::string program(const std::string& body) {
    const std::string path = dir.file("home/swarmelsrv");
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  void registerClass(const std::string& programPath, std::optional<std::string> localService = std::nullopt) {
    // The path is recorded in quotes, as a command line, so a folder name with a space stays
    // whole.
    platform::RegistrationStore reg(options.storeRoot);
    ASSERT_EQ(reg.registerClass(kClsidFolderManager, "\"" + programPath + "\"", kAppIdFolderManager), 0u);
    ASSERT_EQ(reg.registerAppId(kAppIdFolderManager, localService), 0u);
  }

  void TearDown() override { std::filesystem::remove_all(runDir); }

  platform_test::TestDir dir;
  std::string runDir;
  ActivationOptions options;
  std::unique_ptr<FolderManagerStub> stub;
};

TEST_F(ActivationTest, MissingClassRecordIsClassNotRegistered) {
  EXPECT_EQ(createFolderManager(options, stub), kRegdbEClassNotReg);
  EXPECT_EQ(kRegdbEClassNotReg, static_cast<HRESULT>(0x80040154u));
  EXPECT_FALSE(stub);
}

TEST_F(ActivationTest, ListeningServerIsUsedWithoutStartingAnything) {
  // The program would leave a mark if it ran.
  registerClass(program("touch " + dir.file("ran")));
  // The address comes from the same home folder that holds the registered program; that is how
  // activation finds this server.
  Endpoint ep;
  ASSERT_EQ(endpointForHome(dir.file("home"), ep), 0u);
  swarmelrpc_test::FakeFolderManager fake;
  std::unique_ptr<RpcServer> server;
  ServerOptions so;
  so.socketPath = ep.socketPath;
  ASSERT_EQ(RpcServer::listen(so, fake, server), 0u);
  server->start();
  ASSERT_EQ(createFolderManager(options, stub), kSOk);
  uint32_t change = 0;
  EXPECT_EQ(stub->GetLastChange(&change), 0);
  EXPECT_EQ(change, 77u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

// The first case allows 60 seconds but must fail within 10, so activation has to notice that the
// program ended. In the second the program outlives the 300 ms limit.
TEST_F(ActivationTest, ServerThatNeverListensFailsWithExecFailure) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t timeoutMs;
  } cases[] = {
      {"ends at once", "exit 3", 60000},
      {"never listens", "exec sleep 1", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registerClass(program(c.body));
    options.startTimeoutMs = c.timeoutMs;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(createFolderManager(options, stub), kCoEServerExecFailure);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

TEST_F(ActivationTest, LocalServiceThatIsNotInstalledFails) {
  registerClass(program("exit 0"), "swarmelsrv");
  EXPECT_EQ(createFolderManager(options, stub), kCoEServerExecFailure);
}

}  // namespace
