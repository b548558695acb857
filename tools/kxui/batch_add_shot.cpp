/*
 * Builds the batch-add dialog over either a made-up set of games or an existing data folder. In
 * the demonstration it first writes the game folders and their torrent images, then enters the
 * same games in the catalogue, and finally runs a search to its end or a time limit. Otherwise it
 * refreshes the catalogue and leaves the search to the user. The catalogue and database are
 * function statics, because the returned dialog is given pointers to them.
 */
#include "tools/kxui/batch_add_shot.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QWidget>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/download/engine/file_store_entry_points.h"
#include "kestrix/download/engine/library_binding.h"
#include "kestrix/ui/batchadd/import_games_dialog.h"
#include "platform/paths.h"
#include "swarmelcore/base/fs_progress.h"
#include "tools/kxui/shots.h"

namespace {

namespace fs = std::filesystem;

struct DemoGame {
  uint32_t gid;
  const char16_t* name;
  const char* folder;  // below the data folder
};

const DemoGame kDemoGames[] = {
    {8006, u"英雄联盟", "d/mydepot/8006"},
    {8011, u"绝地求生", "d/games/jdqs"},
    {8233, u"永劫无间", "e/yjwj"},
    {8301, u"穿越火线", "e/net/cf"},
};

// The library of the build's install tree beside the data folder's engine folder.
bool LinkDemoLibrary(const std::string& data) {
  const std::string target = data + "/tarnelservice/libswarmelcore.so";
  if (fs::exists(target)) return true;
  const std::string built = platform::programDir() + "/../dist/tarnelservice/libswarmelcore.so";
  if (!fs::exists(built)) return false;
  std::error_code ec;
  fs::create_directories(data + "/tarnelservice", ec);
  // The canonical path is absolute, so the link resolves wherever the data folder lies.
  fs::create_symlink(fs::canonical(built), target, ec);
  return !ec;
}

void MakeDemoImages(const std::string& data) {
  // Linking comes first, so that the library is in the engine folder when binding is tried. If
  // either step fails, no game folders are made.
  if (!LinkDemoLibrary(data) || kcore::BindFileStoreLibrary() != 0) {
    std::fprintf(stderr, "kxui: no libswarmelcore.so in the build's dist/tarnelservice; the search finds nothing\n");
    return;
  }
  fs_progress progress{};
  progress.callback = [](fs_progress*) { return 0; };
  for (const DemoGame& g : kDemoGames) {
    const std::string folder = data + "/" + g.folder;
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // image is made. Sizes differ by game: gid 8006 gives 4096 + 8006 = 12102 bytes.
    std::ofstream(folder + "/game.bin", std::ios::binary) << std::string(4096 + g.gid, 'g');
    uint8_t contentId[16];
    kcore::FsCreateTorrent(folder.c_str(), g.gid, 1700000000u + g.gid, contentId, &progress);
  }
}

}  // namespace

std::unique_ptr<QWidget> MakeBatchAddShot() {
  static kestrix::CatalogSync catalogue;  // lives as long as the program, like the program's own
  const char* dataDir = std::getenv("KX_DATA_DIR");
  const std::string data = dataDir ? dataDir : ".";
  const bool demo = DemoDataInUse();
  BatchAddDeps deps;
  deps.catalogue = &catalogue;
  if (demo) {
    MakeDemoImages(data);
    // Held while the entries are filled in and released at the end of this branch, before the
    // dialog exists and its search starts.
    std::lock_guard<std::recursive_mutex> lock(catalogue.catalogueLock());
    for (const DemoGame& g : kDemoGames) {
      kestrix::CatalogGame game;
      game.gid = g.gid;
      game.gname = g.name;
      catalogue.catalogue()[g.gid] = game;
    }
  } else {
    // The kept catalogue of the data folder: a refresh that cannot reach the service reads it.
    catalogue.RunOnce();
  }
  // Initialised on the first call only; a later call keeps the first call's data folder.
  static LocalGameDb db(LocalGameDbSettings{data, {}, {}});
  db.Open();
  deps.db = &db;
  if (demo) deps.notifyInsertGames = [](const std::set<uint32_t>& gids) { return static_cast<int>(gids.size()); };
  auto dialog = std::make_unique<CImportGames>(deps, CImportGames::kDefaultDepth);
  if (demo) {
    dialog->OnStartSearch();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Events are processed while waiting, so the dialog can handle what is queued for this thread.
    // After 30 seconds it is returned even if still searching.
    while (dialog->Searching() && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return dialog;
}
