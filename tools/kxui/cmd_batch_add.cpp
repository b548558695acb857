// kxui batch-add [--depth N] [--disk L] [--import]   (over kxui --datadir D, or KX_DATA_DIR)
//   The batch-add dialog 批量添加 in one step, drawn offscreen: the catalogue refreshed once (the
//   cloud named in config.ini, else the kept copy), one search of the game disks ("全部", or
//   disk L), each row printed as "found: gid|name|folder|time"; with --import the rows are
//   registered as "确定" does ("imported: N games"). Then the downloaded page 已下载 loads over
//   the same data folder and prints its rows.
// kxui downloaded
//   The downloaded page's rows alone, as a later start shows them: "已下载: gid|status|path"
//   per row in the page's order, then "已下载: N games".
// The announcement to the café's game service is left out: these run beside no game-menu server.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QComboBox>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/batchadd/import_games_dialog.h"
#include "kestrix/ui/pages/downloaded/click_source.h"
#include "kestrix/ui/pages/downloaded/downloaded_page.h"
#include "kestrix/ui/pages/downloaded/page_services.h"
#include "kestrix/ui/shell/prompter.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

constexpr auto kWait = std::chrono::seconds(60);

// No game-menu server stands beside these commands: no click figures, and no download.
class NoClicks : public IClickSource {
 public:
  void LastClickTimes(const std::list<uint32_t>&, std::map<uint32_t, uint32_t>&) override {}
  void ServerClicks(const std::list<uint32_t>&, std::map<uint32_t, uint32_t>&) override {}
};
class NoTasks : public ITaskQueue {
 public:
  bool AddTask(uint32_t, bool& queued, bool, bool, char16_t) override { return queued = false; }
  void AddTasks(const std::set<uint32_t>&, std::set<uint32_t>&, bool, char16_t) override {}
};

bool OpenDatabase(const std::string& dataDir) {
  if (!dataDir.empty()) setenv("KX_DATA_DIR", dataDir.c_str(), 1);
  LocalGameDbSettings settings;
  settings.dataDir = dataDir;
  LocalGameDb::Configure(settings);
  if (LocalGameDb::Instance().Open() != 0) {
    std::fprintf(stderr, "kxui: cannot open %s\n", LocalGameDb::Instance().DatabasePath().c_str());
    return false;
  }
  return true;
}

int PrintDownloadedPage() {
  DownloadedDeps deps;
  deps.clicks = std::make_shared<NoClicks>();
  deps.tasks = std::make_shared<NoTasks>();
  CDownOkGameDlg page(deps);
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!page.Shared()->firstLoadDone.load() && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!page.Shared()->firstLoadDone.load()) {
    std::fprintf(stderr, "kxui: the downloaded page did not load within %lld s\n",
                 static_cast<long long>(kWait.count()));
    return 1;
  }
  for (const auto& row : page.ShownRows())
    std::printf("已下载: %s|%s|%s\n", WideToUtf8(row->gidText).c_str(), WideToUtf8(row->statusText).c_str(),
                WideToUtf8(row->path).c_str());
  std::printf("已下载: %zu games\n", page.ShownRows().size());
  return 0;
}

int RunBatchAdd(cli::Context& ctx, const std::vector<std::string>& args) {
  int depth = CImportGames::kDefaultDepth;
  std::string disk;
  bool import = false;
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t value = 0;
    if (args[i] == "--depth" && i + 1 < args.size() && cli::parseU32("kxui", args[i + 1], value)) {
      depth = static_cast<int>(value);
      ++i;
    } else if (args[i] == "--disk" && i + 1 < args.size()) {
      disk = args[++i];
    } else if (args[i] == "--import") {
      import = true;
    } else {
      std::fprintf(stderr, "usage: kxui batch-add [--depth N] [--disk L] [--import]\n");
      return 2;
    }
  }
  if (!OpenDatabase(ctx.dataDir)) return 1;
  // Every message box is answered and logged: nobody sits at this window.
  SetPrompter(std::make_unique<ScriptedPrompter>("ok"));
  static kestrix::CatalogSync catalogue;  // may be read by a thread of the search until the end
  catalogue.RunOnce();
  BatchAddDeps deps;
  deps.catalogue = &catalogue;
  deps.db = &LocalGameDb::Instance();
  deps.notifyInsertGames = [](const std::set<uint32_t>&) { return 0; };
  CImportGames dialog(deps, depth);
  if (!disk.empty()) dialog.DiskCombo()->setCurrentText(QString::fromStdString(disk));
  dialog.OnStartSearch();
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (dialog.Searching() && std::chrono::steady_clock::now() < end)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  if (dialog.Searching()) {
    dialog.StopSearch(true);
    std::fprintf(stderr, "kxui: the search did not end within %lld s\n", static_cast<long long>(kWait.count()));
    return 1;
  }
  for (const kestrix::ImportRow& row : dialog.Rows())
    std::printf("found: %llu|%s|%s|%llu\n", static_cast<unsigned long long>(row.gameId), WideToUtf8(row.name).c_str(),
                WideToUtf8(row.folder).c_str(), static_cast<unsigned long long>(row.time));
  std::printf("found: %zu games\n", dialog.Rows().size());
  if (import) {
    dialog.OnImport();
    std::printf("imported: %zu games\n", dialog.Rows().size());
  }
  return PrintDownloadedPage();
}

int RunDownloaded(cli::Context& ctx, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: kxui downloaded\n");
    return 2;
  }
  if (!OpenDatabase(ctx.dataDir)) return 1;
  return PrintDownloadedPage();
}

}  // namespace

KX_CLI_COMMAND("batch-add", "batch-add [--depth N] [--disk L] [--import]   批量添加 in one step, then 已下载's rows",
               RunBatchAdd);
KX_CLI_COMMAND("downloaded", "downloaded   the rows of the downloaded page 已下载", RunDownloaded);
