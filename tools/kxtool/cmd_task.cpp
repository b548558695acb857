// kxtool task run: cmd_task_run.cpp.
// kxtool task disk GID [--root R]: the download folder a task of the game would choose, as the
// task chooses it: the game's folder from the catalogue (read as `game folder` reads it), its
// size and requested root from the local game database (--root replaces the root), the disks of
// [config] disk and the drives of [drives] in config.ini of the data folder.
// Prints the folder in drive form. Exit status: 0 chosen; 1 none (no disk answered, the game is
// not in the catalogue, or its folder there is refused); 3 the service requires a newer program;
// 2 usage.
#include <cstdio>
#include <memory>

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/task/disk_choice.h"
#include "kestrix/download/task/game_config_path.h"
#include "kestrix/download/task/task_records.h"
#include "kestrix/download/thread/task_impl.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/cmd_task_run.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kxtool [--datadir DIR] [--key-text TEXT] task disk GID [--root R]\n");
  return 2;
}

struct PrintedNotice : kestrix::IFatalNotice {
  void EndProgram(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
};

int runTask(cli::Context& ctx, const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "run") return kxtool::RunOneTask(ctx, args);
  uint32_t gid = 0;
  if ((args.size() != 2 && args.size() != 4) || args[0] != "disk" || !cli::parseU32("kxtool", args[1], gid))
    return usage();
  if (args.size() == 4 && args[2] != "--root") return usage();

  kestrix::CatalogSync sync;
  sync.SetFatalNotice(std::make_shared<PrintedNotice>());
  if (sync.RunOnce() == kestrix::RefreshOutcome::Exit) return 3;
  sync.LogMessages();

  auto task = std::make_shared<kcore::TaskImpl>();
  kcore::TaskServices services;
  services.gameFolder = [&sync](uint32_t id, std::u16string& folder) {
    return kcore::LookupGameConfigPath(sync, id, folder);
  };
  task->SetServices(services);
  if (!task->Init(gid, false, false, 0)) kxlog()->warn("game {} is not in the local database: size 0", gid);
  task->SetDisks(kcore::DiskSetFromText(Utf8ToWide(GetConfigString("config", "disk", "$"))));
  task->WithRecords([&](kcore::TaskProp& prop, kcore::TaskProgress&) {
    kcore::SetWideField(prop.downloadPath, u"");
    if (args.size() == 4) kcore::SetWideField(prop.requestedRoot, Utf8ToWide(args[3]));
  });
  if (!task->ChooseDownloadFolder()) return 1;
  std::printf("%s\n", WideToUtf8(kcore::WideField(task->GetProp().downloadPath)).c_str());
  return 0;
}

}  // namespace

KX_CLI_COMMAND("task", "task disk GID [--root R] | task run GID [--minute-s S]", runTask);
