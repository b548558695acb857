// Test fixture of the game-service choice: a data folder of its own (config.ini beside the
// program), a private service store holding the foreign records of the game-menu manager
// ("trovgamemgr64", its settings folder with config/config.ini) and of "qelupdate", the
// process's adapter list (the gate open or closed), an empty holder and a captured log.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/common/adapter_source.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/servers/choice/game_service_choice.h"
#include "platform/service_store.h"

namespace choice_test {

inline constexpr uint32_t kNoState = 0;
inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kRunning = 4;

class ListedAdapters : public IAdapterSource {
 public:
  explicit ListedAdapters(std::vector<NetAdapter> list) : list_(std::move(list)) {}
  std::vector<NetAdapter> List() const override { return list_; }

 private:
  std::vector<NetAdapter> list_;
};

class ChoiceTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    std::filesystem::create_directories(dir.file("services"));
    ::setenv("KX_SERVICE_ROOT", dir.file("services").c_str(), 1);
    std::filesystem::create_directories(dir.file("gm/config"));
    platform_test::writeFile(dir.file("gm/config/config.ini"), "[config]\nserverip=127.0.0.1\n");
    openGate(true);
    kestrix::ResetGameServiceForTest();
  }
  void TearDown() override {
    kestrix::ResetGameServiceForTest();
    SetProcessAdapters(nullptr);
    ::unsetenv("KX_SERVICE_ROOT");
    DataDirTest::TearDown();
  }

  // The gate: one connected café adapter, or none at all.
  static void openGate(bool open) {
    std::vector<NetAdapter> list;
    if (open) list.push_back({"eth0", true, {"192.168.1.5"}});
    SetProcessAdapters(std::make_shared<ListedAdapters>(list));
  }
  // A foreign record, written over any earlier one of the name (state 0: no readable state).
  void plant(const std::string& name, uint32_t state) const {
    platform::ServiceConfig c;
    c.name = name;
    c.binaryPathName = name == kGameServerService ? dir.file("gm/trovgamemgr64") : dir.file("qel/" + name);
    c.foreign = true;
    c.foreignState = state;
    ASSERT_EQ(platform::ServiceStore(dir.file("services")).writeConfig(c), 0u);
  }
  void unplant(const std::string& name) const { platform::ServiceStore(dir.file("services")).removeService(name); }

  LogCapture log;
};

}  // namespace choice_test
