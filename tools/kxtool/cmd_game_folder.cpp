// kxtool game folder GID: the download folder the catalogue configures for a game, as a download
// task looks it up. The catalogue is read as the program reads it at start: one refresh against
// the endpoints of "config.ini" in the data folder, or, when the service gives nothing, the kept
// archive "history". Nothing is merged into the local game database.
// Prints the folder (UTF-8) on stdout. Exit status: 0 found; 1 not in the catalogue (the error
// line is logged to stderr); 3 the service requires a newer program; 2 usage.
#include "tools/kxtool/cmd_game_folder.h"

#include <cstdio>
#include <memory>

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/task/game_config_path.h"
#include "tools/cli/cli_args.h"

namespace {

struct PrintedNotice : kestrix::IFatalNotice {
  void EndProgram(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
};

}  // namespace

int runGameFolder(cli::Context&, const std::vector<std::string>& args) {
  uint32_t gid = 0;
  if (args.size() != 2 || args[0] != "folder" || !cli::parseDecimal(args[1], gid)) {
    std::fprintf(stderr, "usage: kxtool [--datadir DIR] game folder GID\n");
    return 2;
  }
  kestrix::CatalogSync sync;
  sync.SetFatalNotice(std::make_shared<PrintedNotice>());
  if (sync.RunOnce() == kestrix::RefreshOutcome::Exit) return 3;
  sync.LogMessages();
  std::u16string path;
  if (!kcore::LookupGameConfigPath(sync, gid, path)) return 1;
  std::printf("%s\n", WideToUtf8(path).c_str());
  return 0;
}
