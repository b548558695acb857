// kxtool game delete GID... [--folders] | move GID LETTER | change-disk LETTER GID...: the
// downloaded page's folder commands run by hand, without their questions, on the local game
// database, the process's download task manager (not started: no game has a task), the engine
// folders through the bound client library (bind it with `kxtool engine ...` in build/dist;
// without it the engine steps fail as the program's would) and the game service when the
// game-menu server is this PC.
//  - delete: the games the database knows; those in status 7 count as being deleted. With
//    --folders their folders go too; the tool waits for the folder deletion. Prints
//    "released=<gids>" and "folders=thread|none|kept".
//  - move: the checks, then engine stop, the move (rename or copy; progress on stderr), the
//    stored path, the notice, import, restart. Prints "moved=<stored path>".
//  - change-disk: prints "statements=<n>".
//  - move-folder FROM TO and delete-folders PATH...: the file steps alone (MoveGameFolder,
//    DeleteGameFolders), in stored form over the game disks of config.ini; for measuring.
// Exit status: 0 done; 1 refused or failed (the reason on stderr); 2 usage.
#include "tools/kxtool/cmd_game_commands.h"

#include <cstdio>
#include <mutex>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/ui/gamefolders/disk_letter_change.h"
#include "kestrix/ui/gamefolders/game_deletion.h"
#include "kestrix/ui/gamefolders/game_move.h"
#include "tools/cli/cli_args.h"

namespace {

bool parseLetter(const std::string& text, char16_t& out) {
  if (text.size() != 1 || !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) return false;
  out = char16_t(text[0]);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: kxtool [--datadir DIR] game delete GID... [--folders] | move GID LETTER | "
               "change-disk LETTER GID... | move-folder FROM TO | delete-folders PATH...\n");
  return 2;
}

// The row the page would show for a game of the database.
bool rowOf(LocalGameDb& db, uint32_t gid, kestrix::DownloadedRow& row) {
  GameTaskInfo info;
  if (!db.GetGameTaskInfo(info, gid)) {
    std::fprintf(stderr, "game %u not found\n", gid);
    return false;
  }
  row = {gid, info.gname, info.gsvrpath, info.status == 7};
  return true;
}

std::string joined(const std::set<uint32_t>& gids) {
  std::string out;
  for (uint32_t g : gids) out += (out.empty() ? "" : ",") + std::to_string(g);
  return out;
}

int runDelete(LocalGameDb& db, const std::vector<std::string>& args) {
  bool folders = false;
  std::vector<kestrix::DownloadedRow> rows;
  for (size_t i = 1; i < args.size(); ++i) {
    uint32_t gid = 0;
    if (args[i] == "--folders") {
      folders = true;
    } else if (!cli::parseDecimal(args[i], gid)) {
      return usage();
    } else {
      rows.emplace_back();
      if (!rowOf(db, gid, rows.back())) return 1;
    }
  }
  if (rows.empty()) return usage();
  std::mutex lock;
  std::vector<platform::Thread> threads;
  kestrix::FolderDeletionLink link;
  link.keepThread = [&](platform::Thread t) {
    std::lock_guard<std::mutex> hold(lock);
    threads.push_back(std::move(t));
  };
  kestrix::GameFolderServices services;
  services.db = &db;
  const kestrix::DeletionOutcome outcome =
      kestrix::CarryOutDeletionSteps(kestrix::CollectDeletion(rows), folders, link, services);
  for (platform::Thread& t : threads) t.join();
  std::printf("released=%s\nfolders=%s\n", joined(outcome.released).c_str(),
              outcome.folderThread ? "thread" : folders ? "none" : "kept");
  return outcome.released.empty() ? 1 : 0;
}

int runMove(LocalGameDb& db, const std::vector<std::string>& args) {
  uint32_t gid = 0;
  char16_t letter = 0;
  if (args.size() != 3 || !cli::parseDecimal(args[1], gid) || !parseLetter(args[2], letter)) return usage();
  kestrix::DownloadedRow row;
  if (!rowOf(db, gid, row)) return 1;
  kestrix::MovePlan plan;
  const kestrix::MoveRefusal refusal = kestrix::PlanMove({row}, letter, plan);
  if (refusal != kestrix::MoveRefusal::Ok) {
    const std::u16string text = kestrix::MoveRefusalText(refusal);
    std::fprintf(stderr, "%s\n", text.empty() ? "the game has no folder" : WideToUtf8(text).c_str());
    return 1;
  }
  kestrix::GameFolderServices services;
  services.db = &db;
  const platform::DriveMap drives = services.Drives();
  bool failed = false;
  const kestrix::MoveOutcome outcome = kestrix::RunGameMove(
      plan, services,
      [&](const kestrix::MovePlan& p) {
        kestrix::FolderMoveOptions options;
        int shown = -1;
        options.progress = [&shown](const kestrix::FolderMoveProgress& pr) {
          const int percent = pr.bytesTotal ? int(pr.bytesDone * 100 / pr.bytesTotal) : 100;
          if (percent / 10 != shown / 10) std::fprintf(stderr, "moving %d%%\n", percent);
          shown = percent;
        };
        return kestrix::MoveGameFolder(p.from, kestrix::MoveTarget(p), drives, options);
      },
      [&](const std::string& error) {
        failed = true;
        std::fprintf(stderr, "%s\n", error.empty() ? "engine folder call failed (is the engine bound?)" : error.c_str());
      });
  if (outcome.end != kestrix::MoveEnd::Moved) return 1;
  std::printf("moved=%s\n", WideToUtf8(kestrix::StoredMoveTarget(plan)).c_str());
  return failed ? 1 : 0;
}

int runChangeDisk(LocalGameDb& db, const std::vector<std::string>& args) {
  char16_t letter = 0;
  if (args.size() < 3 || !parseLetter(args[1], letter)) return usage();
  std::vector<uint32_t> gids;
  for (size_t i = 2; i < args.size(); ++i) {
    uint32_t gid = 0;
    if (!cli::parseDecimal(args[i], gid)) return usage();
    gids.push_back(gid);
  }
  kestrix::GameFolderServices services;
  services.db = &db;
  std::string why;
  const int statements = kestrix::ChangeStoredDiskLetter(gids, letter, services, &why);
  if (statements < 0) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  std::printf("statements=%d\n", statements);
  return 0;
}

int runMoveFolder(const std::vector<std::string>& args) {
  if (args.size() != 3) return usage();
  const platform::DriveMap drives = platform::DriveMap::fromConfig(ConfigIniPath());
  const kestrix::FolderMoveResult r = kestrix::MoveGameFolder(Utf8ToWide(args[1]), Utf8ToWide(args[2]), drives);
  std::printf("code=%u renamed=%d\n", r.code, r.renamed ? 1 : 0);
  return r.code == 0 ? 0 : 1;
}

int runDeleteFolders(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  std::vector<kestrix::GameFolderEntry> entries;
  for (size_t i = 1; i < args.size(); ++i) entries.push_back({uint32_t(i), Utf8ToWide(args[i])});
  kestrix::DeleteGameFolders(entries, nullptr, platform::DriveMap::fromConfig(ConfigIniPath()));
  return 0;
}

}  // namespace

bool isGameFolderCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "delete" || args[0] == "move" || args[0] == "change-disk" ||
                           args[0] == "move-folder" || args[0] == "delete-folders");
}

int runGameFolderCommand(cli::Context&, const std::vector<std::string>& args) {
  if (args[0] == "move-folder") return runMoveFolder(args);
  if (args[0] == "delete-folders") return runDeleteFolders(args);
  LocalGameDb& db = LocalGameDb::Instance();
  if (db.Open() != 0) return 1;
  if (args[0] == "delete") return runDelete(db, args);
  if (args[0] == "move") return runMove(db, args);
  return runChangeDisk(db, args);
}
