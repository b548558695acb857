// The start-up order of kestrix over recorded steps: what runs, in which order, and where the
// start stops (a second instance, the engine check failing), and when the log turns to debug.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "kestrix/common/doors/single_instance.h"
#include "kestrix/ui/app/kestrix_app.h"
#include "kestrix/ui/shell/prompter.h"
#include "platform/tests/test_dir.h"

namespace {

namespace fs = std::filesystem;
using platform_test::TestDir;
using platform_test::writeFile;
using platform_test::readFile;

// What one call of RunKestrix left behind: the steps in the order they were called, the prompts
// shown, and the result.
struct StartRecord {
  std::vector<std::string> calls;
  std::vector<ScriptedPrompter::Prompt> prompts;
  int code = -1;
  // Both flags are sampled inside the window step and stay false when the start ends before it.
  bool debugAtWindow = false;
  bool lockAtWindow = false;
};

// Gives each test its own data folder and runtime folder, so that config.ini, the logs and the
// instance lock do not meet those of a kestrix running on the same machine.
class StartOrder : public testing::Test {
 protected:
  StartOrder() {
    setenv("KX_DATA_DIR", dir_.path().c_str(), 1);
    // Short: the activation door's socket address is limited.
    char run[] = "/tmp/kxso-XXXXXX";
    run_ = ::mkdtemp(run) ? run : "";
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    // Even a start that stops early replaces the default logger, through UseStderrLog, so the old
    // one is kept for the destructor to put back.
    previous_ = spdlog::default_logger();
  }
  ~StartOrder() override {
    spdlog::set_default_logger(previous_);
    SetPrompter(nullptr);
    unsetenv("KX_DATA_DIR");
    std::error_code ignored;
    if (!run_.empty()) fs::remove_all(run_, ignored);
  }

  // Runs the start-up once with recording steps. engineReady is the answer of the engine check;
  // settingsWrites, when not empty, is what the settings step saves as config.ini.
  StartRecord Start(bool engineReady, const std::string& settingsWrites = "") {
    StartRecord r;
    // SetPrompter takes ownership; the raw pointer serves to read the prompts after the run, while
    // this prompter is still the one set.
    auto* prompter = new ScriptedPrompter("ok");
    SetPrompter(std::unique_ptr<IPrompter>(prompter));
    KestrixSteps steps;
    // The steps capture by reference. That holds because RunKestrix calls them before it returns,
    // while the record is still alive.
    steps.removeOldService = [&] { r.calls.push_back("remove old service"); return false; };
    steps.checkService = [&](std::string& message) {
      r.calls.push_back("check service");
      if (!engineReady) message = "engine refused";
      return engineReady;
    };
    steps.startService = [&] { r.calls.push_back("start service"); return 0u; };
    steps.runSettings = [&] {
      r.calls.push_back("settings");
      if (!settingsWrites.empty()) writeFile(dir_.file("config.ini"), settingsWrites);
    };
    steps.runMainWindow = [&](const kestrix::InstanceClaim& claim) {
      r.calls.push_back("window");
      // The level as the window finds it, after start-up has dealt with config.ini.
      r.debugAtWindow = spdlog::default_logger()->level() == spdlog::level::debug;
      r.lockAtWindow = claim.holdsLock();
      return 0;
    };
    char name[] = "kestrix";
    char* argv[] = {name, nullptr};
    r.code = RunKestrix(1, argv, std::move(steps));
    r.prompts = prompter->Prompts();
    return r;
  }

  TestDir dir_;
  std::string run_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Five starts in one process over the same data folder. No file and an empty directory both lead
// to the settings step; an existing file skips it, and then only LogDebug=1 raises the level.
TEST_F(StartOrder, StepsRunInOrderAndTheSettingsFileDecidesDialogAndDebug) {
  const std::vector<std::string> withSettings = {"remove old service", "check service", "start service", "settings",
                                                 "window"};
  const std::vector<std::string> withoutSettings = {"remove old service", "check service", "start service", "window"};
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file; "/": an empty directory
    std::string settingsWrites;
    std::vector<std::string> calls;
    bool debug;
  } cases[] = {
      {"first run", std::nullopt, "", withSettings, false},
      // The first-run dialog may write LogDebug=1; it is read only at the next start.
      {"first run writing LogDebug", std::nullopt, "[config]\nLogDebug=1\n", withSettings, false},
      {"empty directory", std::string("/"), "", withSettings, false},
      {"LogDebug=1", std::string("[config]\nLogDebug=1\n"), "", withoutSettings, true},
      {"LogDebug=0", std::string("[config]\nLogDebug=0\n"), "", withoutSettings, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left: the second case's settings step writes a file where the
    // third needs a directory.
    fs::remove_all(dir_.file("config.ini"));
    // An empty optional is not equal to "/", so a case without a file takes neither branch and
    // leaves the name free.
    if (c.config == "/")
      fs::create_directory(dir_.file("config.ini"));
    else if (c.config)
      writeFile(dir_.file("config.ini"), *c.config);
    const StartRecord r = Start(true, c.settingsWrites);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.debugAtWindow, c.debug);
    // Each start can take the lock again because the claim of the run before ended with its
    // RunKestrix call.
    EXPECT_TRUE(r.lockAtWindow);
    EXPECT_TRUE(r.prompts.empty() || r.prompts[0].caption == QStringLiteral("系统配置"));
  }
  EXPECT_TRUE(fs::is_directory(dir_.file("log")));
}

// The daily log names the folder of every game disk letter, and says when one is missing.
TEST_F(StartOrder, TheLogNamesEachGameDiskAndAMissingOne) {
  // In the first case D is a folder, E is missing and DD is no single letter, so one start must
  // log an info line and two different warnings.
  const struct {
    std::string drives;
    std::vector<std::string> lines;
  } cases[] = {
      {"D=" + dir_.file("d") + "\nE=" + dir_.file("e") + "\nDD=/x\n",
       {"[info] game disk D: " + dir_.file("d"),
        "[warning] game disk E: " + dir_.file("e") + " is no folder here; games on E can be neither read nor written",
        "[warning] config.ini: [drives] key \"DD\" is not a drive letter; ignored"}},
      {"", {"[warning] config.ini: no game disk in [drives] (for example D=/srv/games/d); no game can be stored"}},
  };
  fs::create_directory(dir_.file("d"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drives);
    // With the old logs gone, a line found below must come from this start.
    fs::remove_all(dir_.file("log"));
    writeFile(dir_.file("config.ini"), "[config]\ndisk=D\n[drives]\n" + c.drives);
    EXPECT_EQ(Start(true).code, 0);
    std::string log;
    // Joining whatever files are there keeps the search independent of the date in the log's name.
    for (const auto& f : fs::directory_iterator(dir_.file("log"))) log += platform_test::readFile(f.path().string());
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// The false answer ends the run after two steps: no service start, no settings and no window. The
// text set by the check reaches the user in a single prompt, and the code is still 0.
TEST_F(StartOrder, EngineCheckFailingShowsItsMessageAndEndsBeforeTheWindow) {
  const StartRecord r = Start(false);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"remove old service", "check service"}));
  ASSERT_EQ(r.prompts.size(), 1u);
  EXPECT_EQ(r.prompts[0].caption, QStringLiteral("程序启动"));
  EXPECT_EQ(r.prompts[0].text, QStringLiteral("engine refused"));
}

// This test holds the first claim in the same process while Start runs, so RunKestrix finds itself
// second and returns before any recorded step.
TEST_F(StartOrder, SecondInstanceEndsAtOnceWithoutALog) {
  kestrix::InstanceClaim first;
  ASSERT_EQ(kestrix::ClaimInstance(first), kestrix::InstanceRole::First);
  const StartRecord r = Start(true);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(r.prompts.empty());
  // InstallDailyLog makes this folder and comes after the claim, so its absence shows how early
  // the start ended.
  EXPECT_FALSE(fs::exists(dir_.file("log")));
}

}  // namespace
