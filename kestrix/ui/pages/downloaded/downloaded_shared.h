// DownloadedShared: the state the downloaded page shares with the threads it starts (its
// worker, the remote-deletion thread and the folder-deletion threads), held by shared_ptr so
// that a thread that outlives its wait never reaches a freed page: a thread holds this object,
// never the page, and reaches the page only by a message through AppShell.
//
// Contract:
//  - Events, all manual reset, created unsignalled:
//      quit           ends the worker and the remote-deletion thread; the stop event of the
//                     folder deletions. Set once by the page's end and never reset.
//      reload         asks the worker for an immediate reload (any thread may set it).
//      deleteRequest  set by the delete command; the worker turns it into UM_DELETE_GAMES.
//      deleteAck      set by the UI thread once it carried a deletion out.
//      listAck        set by the UI thread once it took a load.
//  - firstLoadDone: false until the UI thread took the first load (the loads before include
//    the games in status 7).
//  - pageMutex guards pendingRemoteRemovals (gids whose removal the remote-deletion thread
//    still has to tell the game-menu server).
//  - PutLoaded(records) (worker): the next load; TakeLoaded(current) (UI thread): swaps a load
//    not taken yet into current and returns true; returns false, current untouched, when the
//    newest load was taken already (a re-posted message arriving after the take).
//    LoadsPut() counts the loads put so far.
//  - PostToPage(msg, w, l): UM message to the page's AppShell slot; false when no page is
//    registered there (a page being destroyed takes nothing). CloseTipLater(): asks the page
//    to end the modal run of its deletion tip when the tip is on show (UM_CLOSE_DELETE_TIP).
//  - Folder-deletion threads: AddFolderThread keeps a started thread; CloseEndedFolderThreads
//    (timer 1 of the page) joins and drops those that ended, returning how many;
//    EndFolderThreads(waitMs) (the page's end, after quit is set, which makes a deletion return
//    within its poll) gives each up to waitMs, abandons those still running (platform::Thread:
//    nothing is killed) and drops them all.
//  - timing: the page's waits (defaults below; [ui] of the timing file, downloaded_* keys).
//
// Thread-safety: events, atomics, PostToPage, the hand-over and the thread list are safe from
// any thread; pendingRemoteRemovals only under pageMutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrix/catalogue/records/game_records.h"
#include "platform/event.h"
#include "platform/thread.h"

// The page's own message: end the deletion tip's modal run (posted by other threads).
inline constexpr uint32_t UM_CLOSE_DELETE_TIP = 1024 + 150;

struct DownloadedTiming {
  uint32_t reloadMs = 3000;          // the worker reloads this often
  uint32_t repostMs = 5000;          // a load not taken is posted again after this
  uint32_t deleteAckMs = 1000;       // one wait for the deletion's acknowledgement ...
  uint32_t deleteAckTries = 10;      // ... this many times
  uint32_t cleanupMs = 10000;        // timer 1: ended folder-deletion threads are closed
  uint32_t exitWaitMs = 5000;        // UM_APP_EXIT: the threads get this long to end
  uint32_t stopWaitMs = 3000;        // the destructor: each thread gets this long to end
  static DownloadedTiming FromTimingFile();
};

class DownloadedShared {
 public:
  explicit DownloadedShared(int pageSlot, DownloadedTiming timing = {});
  DownloadedShared(const DownloadedShared&) = delete;
  DownloadedShared& operator=(const DownloadedShared&) = delete;

  const std::shared_ptr<platform::Event> quit;
  const std::shared_ptr<platform::Event> reload;
  const std::shared_ptr<platform::Event> deleteRequest;
  const std::shared_ptr<platform::Event> deleteAck;
  const std::shared_ptr<platform::Event> listAck;
  std::atomic<bool> firstLoadDone{false};
  std::mutex pageMutex;
  std::vector<uint32_t> pendingRemoteRemovals;  // guarded by pageMutex
  const DownloadedTiming timing;
  const int pageSlot;

  bool PostToPage(uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0) const;
  bool CloseTipLater() const { return PostToPage(UM_CLOSE_DELETE_TIP); }

  void PutLoaded(std::vector<LocalGameRecord> records);
  bool TakeLoaded(std::vector<LocalGameRecord>& current);
  uint64_t LoadsPut() const;

  void AddFolderThread(platform::Thread thread);
  size_t CloseEndedFolderThreads();
  void EndFolderThreads(uint32_t waitMs);
  size_t FolderThreadCount() const;

 private:
  mutable std::mutex loadMutex_;
  std::vector<LocalGameRecord> loaded_;
  uint64_t putGeneration_ = 0;
  uint64_t takenGeneration_ = 0;
  mutable std::mutex threadsMutex_;
  std::vector<platform::Thread> folderThreads_;
};
