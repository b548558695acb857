/*
 * Fills the window's page factories and its reload hook with closures; no page is built until the
 * window calls a factory. The closures share one constant copy of the dependencies, and the
 * downloaded page's factory shares a ReloadTarget with the hook.
 */
#include "kestrix/ui/window/program_pages.h"

#include <memory>
#include <mutex>

#include "kestrix/ui/pages/catalogue/recent_page.h"
#include "kestrix/ui/pages/catalogue/undownloaded_page.h"

namespace {

// The downloaded page's reload event as the command server's thread reaches it: through the
// page's shared state, which outlives the page while a caller holds it.
struct ReloadTarget {
  // Guards shared, which the page factory writes and the reload hook may read on another thread.
  std::mutex mutex;
  std::weak_ptr<DownloadedShared> shared;
};

}  // namespace

void PlaceProgramPages(WindowServices& services, ProgramPagesDeps deps) {
  auto d = std::make_shared<const ProgramPagesDeps>(std::move(deps));
  auto reload = std::make_shared<ReloadTarget>();
  services.pages[0] = [d](int) {
    AllGamesDeps all;
    all.page = d->gamePages;
    all.db = d->db;
    all.timings = d->allGamesTimings;
    return new CAllGameDlg(std::move(all));
  };
  services.pages[1] = [d](int) { return new CNewAddGameDlg(d->gamePages); };
  services.pages[2] = [d](int) { return new CUnDownGameDlg(d->gamePages); };
  services.pages[3] = [d, reload](int) {
    DownloadedDeps downloaded = d->downloaded;
    // A database set for this page wins; the common one only fills a null.
    if (!downloaded.db) downloaded.db = d->db;
    auto* page = new CDownOkGameDlg(std::move(downloaded), d->downloadedHooks);
    std::lock_guard<std::mutex> lock(reload->mutex);
    reload->shared = page->Shared();
    return page;
  };
  services.pages[4] = [d](int) {
    DownloadingPageDeps downloading = d->downloading;
    if (!downloading.db) downloading.db = d->db;
    auto* page = new DownloadingPage(std::move(downloading));
    page->Start();
    return page;
  };
  services.downloadedPageReload = [reload] {
    std::shared_ptr<DownloadedShared> shared;
    {
      std::lock_guard<std::mutex> lock(reload->mutex);
      shared = reload->shared.lock();
    }
    // Set outside the mutex; with the page's state gone, lock() gave null and nothing happens.
    if (shared) shared->reload->set();
  };
}
