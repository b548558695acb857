// The program's five pages in the main window's page factories, in page order: the all-games
// page, the recently-added and not-downloaded pages it feeds, the downloaded page and the
// downloading page. Each member of ProgramPagesDeps left empty means the program's own object, so
// tests and kxui build the same pages over stand-ins.
//
// Contract of PlaceProgramPages(services, deps):
//  - services.pages[0..4] build CAllGameDlg, CNewAddGameDlg, CUnDownGameDlg, CDownOkGameDlg and
//    DownloadingPage. The downloading page is started (the download task manager initialised,
//    the stored unfinished games queued again, its refresh thread started) as it is built: the
//    window builds its pages after it made the exit event and installed the status sink. Its
//    task manager is shut down by the page's destruction, which the window runs after its own
//    destroy step (game service stopped, local database closed).
//  - services.downloadedPageReload sets the reload event of the downloaded page last built
//    (nothing before one is built); it runs on any thread and keeps that page's shared state
//    alive, never the page.
//  - deps.db, when set, is the database of every page (its own db member stays when set).
//
// Thread-safety: call on the UI thread before the window is built.
#pragma once

#include "kestrix/ui/pages/allgames/all_games_page.h"
#include "kestrix/ui/pages/downloaded/downloaded_page.h"
#include "kestrix/ui/pages/downloading/downloading_page.h"
#include "kestrix/ui/pages/frame/game_page_deps.h"
#include "kestrix/ui/window/window_services.h"

class LocalGameDb;

struct ProgramPagesDeps {
  LocalGameDb* db = nullptr;          // null: LocalGameDb::Instance()
  GamePageDeps gamePages;             // pages 0 to 2
  AllGamesTimings allGamesTimings;    // page 0's loader
  DownloadedDeps downloaded;          // page 3
  DownloadedHooks downloadedHooks;    // page 3
  DownloadingPageDeps downloading;    // page 4
};

void PlaceProgramPages(WindowServices& services, ProgramPagesDeps deps = {});
