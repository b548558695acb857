// kxtool task run GID [--minute-s S]: binds the client library of the install tree, initialises
// it as the download manager does, and runs one download task of the game from the local game
// database with the download procedure, without the manager. While it runs, every change of the
// task's state text, percent or speed is printed as one line, and each line of the task message
// log as it arrives. --minute-s makes a minute of the [update] time-outs S seconds (tests).
// Exit status: 0 the task finished; 1 it failed, or the engine or the game is missing; 2 usage.
#include "tools/kxtool/cmd_task_run.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/engine/engine_init.h"
#include "kestrix/download/procedure/download_procedure.h"
#include "kestrix/download/task/disk_choice.h"
#include "kestrix/download/task/game_config_path.h"
#include "kestrix/download/thread/task_impl.h"
#include "tools/cli/cli_args.h"

namespace kxtool {
namespace {

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] [--key-text TEXT] task run GID [--minute-s S]\n");
  return 2;
}

struct PrintedNotice : kestrix::IFatalNotice {
  void EndProgram(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
};

void printMessages() {
  for (const std::string& line : kcore::TaskMessageLog::Instance().TakeAll()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int RunOneTask(cli::Context&, const std::vector<std::string>& args) {
  uint32_t gid = 0;
  uint32_t minute = 0;
  if ((args.size() != 2 && args.size() != 4) || !cli::parseU32("kxtool", args[1], gid)) return usage();
  if (args.size() == 4 && (args[2] != "--minute-s" || !cli::parseU32("kxtool", args[3], minute) || minute == 0))
    return usage();

  kcore::LoadDownloadTiming();
  if (minute != 0) kcore::downloadTiming().seconds_per_minute = minute;
  if (!kcore::InitializeEngine()) {
    std::fprintf(stderr, "the client library of the install tree could not be bound or initialised\n");
    return 1;
  }
  kestrix::CatalogSync sync;
  sync.SetFatalNotice(std::make_shared<PrintedNotice>());
  if (sync.RunOnce() == kestrix::RefreshOutcome::Exit) return 1;
  sync.LogMessages();

  kcore::InstallDownloadProcedure();
  auto task = std::make_shared<kcore::TaskImpl>();
  kcore::TaskServices services;
  services.gameFolder = [&sync](uint32_t id, std::u16string& folder) {
    return kcore::LookupGameConfigPath(sync, id, folder);
  };
  task->SetServices(services);
  if (!task->Init(gid, false, false, 0)) {
    printMessages();
    std::fprintf(stderr, "game %u is not in the local game database\n", gid);
    return 1;
  }
  task->SetDisks(kcore::DiskSetFromText(Utf8ToWide(GetConfigString("config", "disk", "$"))));
  task->Start();

  std::string shown;
  for (;;) {
    const bool running = task->ThreadRunning();
    printMessages();
    const kcore::TaskProgress p = task->GetProgress();
    const std::string line = WideToUtf8(TaskStateToText(p.state)) + " " + std::to_string(p.percent) + "% " +
                             std::to_string(p.speed) + " B/s";
    if (line != shown) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      shown = line;
    }
    if (!running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  task->Stop(false);
  printMessages();
  return task->GetState() == uint32_t(TaskState::Done) ? 0 : 1;
}

}  // namespace kxtool
