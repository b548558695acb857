// kxtool sync-once: one catalogue refresh against the endpoints that "config.ini" of the data
// folder names ([config] szUrl, Plurl, refreshtype), then exit. The kept archive "history" of
// the data folder is used and replaced as by the program, and the catalogue is merged into the
// local game database of the data folder. Log lines go to stderr; the sync's messages are logged
// at error level at the end, as the downloading page does. The tool runs no download tasks;
// withdrawn games are announced to the café's game service as the program does (when the
// game-menu server runs on this PC), whose queued statements are waited for before the tool ends
// its process objects.
// Exit status: 0 when the catalogue was merged or is current, 1 when the refresh failed, 3 when
// the service requires a newer program.
#include <cstdio>
#include <memory>
#include <string>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/catalogue/sync/local_catalog_merger.h"
#include "kestrix/common/log.h"
#include "kestrix/servers/choice/game_notifications.h"
#include "kestrix/servers/choice/game_service_choice.h"
#include "tools/cli/command_registry.h"

namespace {

constexpr uint32_t kDrainMs = 30000;

// No download task runs in this process.
struct NoDownloadTasks : kestrix::ITaskDeleter {
  bool DeleteTask(uint32_t) override { return true; }
};

struct PrintedNotice : kestrix::IFatalNotice {
  void EndProgram(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
};

int runSyncOnce(cli::Context&, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: kxtool [--datadir DIR] sync-once\n");
    return 2;
  }
  kestrix::CatalogSync sync;
  sync.SetFatalNotice(std::make_shared<PrintedNotice>());
  sync.SetMerger(std::make_shared<kestrix::LocalCatalogMerger>(LocalGameDb::Instance(), std::make_shared<NoDownloadTasks>(),
                                                               std::make_shared<kestrix::GameServiceRemovalNotifier>()));
  const kestrix::RefreshOutcome outcome = sync.RunOnce();
  sync.LogMessages();
  if (!kestrix::WaitGameServiceIdle(kDrainMs)) kxlog()->warn("queued statements of the game service left unsent");
  kestrix::ShutdownProcessObjects();
  switch (outcome) {
    case kestrix::RefreshOutcome::Merged:
    case kestrix::RefreshOutcome::Current:
      return 0;
    case kestrix::RefreshOutcome::Exit:
      return 3;
    default:
      return 1;
  }
}

}  // namespace

KX_CLI_COMMAND("sync-once", "sync-once", runSyncOnce);
