// DownloadRefresh: what the downloading page shares with its refresh thread. The thread owns it
// through a shared_ptr and never touches a widget: it builds row lists and collects log lines
// here, and tells the page by posting UM_LIST_DATA_READY to the page's AppShell slot; the page
// takes them on the UI thread.
//
// Contract:
//  - Run() is the thread: one refresh, then a refresh every refresh_ms and at once whenever
//    RequestRefresh() was called; it ends when Quit() is called.
//  - One refresh (LoadOnce): the catalogue sync's pending-update game ids become tasks
//    (AddGameTask, not forced; 8049 forced); while the log list is alive, the catalogue sync's
//    messages go to the program log at error level and the task message log's lines are
//    collected for the log list; the running tasks' copies, then the waiting and suspended ones,
//    become rows (size from each task's properties). The rows are handed over: the ack is
//    reset, UM_LIST_DATA_READY posted, and the thread waits for Take() or Quit(), posting again
//    every ack_repost_ms.
//  - Take() (UI thread) gives the rows when a new list is waiting (else fresh is false and the
//    shown rows stay: a repeated post never empties the page) and the collected log lines,
//    then sets the ack.
//  - Once Quit() was called, or once the thread was abandoned, it makes no further manager,
//    database or catalogue call and posts nothing; it finishes its step and leaves.
//
// Thread-safety: Run on the refresh thread; Take, RequestRefresh, Quit and SetLogListAlive on
// any thread. The hand-over is guarded by one mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/ui/pages/downloading/download_rows.h"
#include "kestrix/ui/pages/downloading/download_tasks.h"
#include "platform/event.h"

class LocalGameDb;
namespace kestrix {
class CatalogSync;
}

// Every wait of the downloading page; the defaults are the program's values. KX_TIMING_FILE's
// [ui] section may shorten them (keys downloading_refresh_ms, downloading_ack_repost_ms,
// downloading_app_exit_wait_ms, downloading_destroy_wait_ms).
struct DownloadingPageTiming {
  uint32_t refresh_ms = 3000;        // between two refreshes
  uint32_t ack_repost_ms = 5000;     // a hand-over not taken is posted again after this
  uint32_t app_exit_wait_ms = 5000;  // the exit message's wait for the refresh thread
  uint32_t destroy_wait_ms = 3000;   // the page's end waits this long for the refresh thread

  static DownloadingPageTiming FromTimingFile();
};

class DownloadRefresh {
 public:
  struct Sources {
    std::shared_ptr<IDownloadTaskManager> tasks;
    LocalGameDb* db = nullptr;
    kestrix::CatalogSync* catalogue = nullptr;
  };
  struct Handover {
    bool fresh = false;
    DownloadRows rows;
    std::vector<std::string> logLines;
  };

  DownloadRefresh(Sources sources, DownloadingPageTiming timing, int shellSlot);

  void Run();
  void LoadOnce();

  Handover Take();
  void RequestRefresh() { refresh_->set(); }
  void Quit() { quit_->set(); }
  void SetLogListAlive(bool alive) { logListAlive_ = alive; }

 private:
  bool MayAct() const;
  void HandOver(DownloadRows rows);

  const Sources sources_;
  const DownloadingPageTiming timing_;
  const int shellSlot_;
  std::shared_ptr<platform::Event> quit_;
  std::shared_ptr<platform::Event> refresh_;
  std::shared_ptr<platform::Event> ack_;
  std::atomic<bool> logListAlive_{true};

  std::mutex mutex_;  // guards the three below
  bool fresh_ = false;
  DownloadRows loading_;
  std::vector<std::string> logLines_;
};
