/*
 * Runs the refresh passes behind the downloading page and holds what they share with the UI
 * thread. A pass turns pending catalogue ids into tasks, collects log lines, copies the task
 * queues into rows and leaves them in loading_ under mutex_. The pass then posts to the page until
 * Take() swaps the rows out and sets ack_. MayAct() is asked again between steps, because a quit
 * can arrive during any of them.
 */
#include "kestrix/ui/pages/downloading/download_refresh.h"

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/log.h"
#include "kestrix/download/base/task_message_log.h"
#include "kestrix/download/base/thread_ex.h"
#include "kestrix/ui/kit/acknowledged_post.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/um_messages.h"
#include "platform/thread.h"
#include "platform/timing_file.h"
#include "platform/waitable.h"

// Fallbacks come from a default-built struct, so the default values live only in the header's
// initialisers.
DownloadingPageTiming DownloadingPageTiming::FromTimingFile() {
  const DownloadingPageTiming d;
  DownloadingPageTiming t;
  t.refresh_ms = platform::timingValue("ui", "downloading_refresh_ms", d.refresh_ms);
  t.ack_repost_ms = platform::timingValue("ui", "downloading_ack_repost_ms", d.ack_repost_ms);
  t.app_exit_wait_ms = platform::timingValue("ui", "downloading_app_exit_wait_ms", d.app_exit_wait_ms);
  t.destroy_wait_ms = platform::timingValue("ui", "downloading_destroy_wait_ms", d.destroy_wait_ms);
  return t;
}

DownloadRefresh::DownloadRefresh(Sources sources, DownloadingPageTiming timing, int shellSlot)
    : sources_(std::move(sources)),
      timing_(timing),
      shellSlot_(shellSlot),
      quit_(std::make_shared<platform::Event>(platform::EventReset::Manual)),
      refresh_(std::make_shared<platform::Event>(platform::EventReset::Manual)),
      ack_(std::make_shared<platform::Event>(platform::EventReset::Manual)) {}

// The abandoned check concerns the calling thread, so this answers correctly only when asked on
// the refresh thread.
bool DownloadRefresh::MayAct() const { return !quit_->isSet() && !platform::Thread::currentIsAbandoned(); }

void DownloadRefresh::Run() {
  try {
    LoadOnce();
    // Only the refresh request is dropped here: a quit that came during the first refresh must
    // still end the thread.
    refresh_->reset();
    for (;;) {
      // Index 0 is quit_ and index 1 is refresh_, so kWaitObject0 + 1 means a request. A timeout
      // is the periodic refresh; any other result, quit included, ends the thread.
      const uint32_t r = platform::waitForMultiple({quit_.get(), refresh_.get()}, false, timing_.refresh_ms);
      if (r == platform::kWaitObject0 + 1) {
        // Reset before loading: a request made during LoadOnce() stays set and causes another
        // pass, whereas a reset afterwards would lose it.
        refresh_->reset();
        LoadOnce();
      } else if (r == platform::kWaitTimeout) {
        LoadOnce();
      } else {
        return;
      }
    }
  } catch (const kcore::ThreadAbandoned&) {
    // An abandoned thread met the download code's gate: it leaves without another side effect.
  }
}

void DownloadRefresh::LoadOnce() {
  if (!MayAct()) return;
  IDownloadTaskManager& tasks = *sources_.tasks;
  kestrix::CatalogSync& catalogue = *sources_.catalogue;
  for (uint32_t gid : catalogue.TakePendingGameIds()) {
    if (!MayAct()) return;
    AddGameTask(tasks, *sources_.db, gid, false, false, 0);
  }
  if (!MayAct()) return;
  if (logListAlive_) {
    for (const std::string& line : catalogue.TakeMessages()) kxlog()->error("{}", line);
    std::vector<std::string> lines = kcore::TaskMessageLog::Instance().TakeAll();
    // Lines are taken before locking, so Take() waits only for the append. They are appended, not
    // assigned, since earlier lines may not have been taken yet.
    std::lock_guard<std::mutex> lock(mutex_);
    logLines_.insert(logLines_.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
  if (!MayAct()) return;
  std::vector<kcore::TaskProgress> running, rest;
  // One call for both lists: a task paused or resumed between two calls would show twice or not at all.
  tasks.GetQueueSnapshots(running, rest);
  if (!MayAct()) return;
  // After a quit the fetch reports no task, so remaining rows get size 0; the post callback in
  // HandOver() then refuses to post them.
  DownloadRows rows = BuildDownloadRows(running, rest, [&](uint32_t gid, kcore::TaskProp* out) {
    return MayAct() && tasks.GetTaskProp(gid, out);
  });
  HandOver(std::move(rows));
}

void DownloadRefresh::HandOver(DownloadRows rows) {
  // Reset before the rows are published: a repeated post can make the page call Take() at once,
  // and a later reset would erase that acknowledgement.
  ack_->reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loading_ = std::move(rows);
    fresh_ = true;
  }
  PostUntilAcknowledged(*quit_, *ack_, timing_.ack_repost_ms, [this] {
    if (!MayAct()) return false;
    PostUm(shellSlot_, UM_LIST_DATA_READY);
    return true;
  });
}

DownloadRefresh::Handover DownloadRefresh::Take() {
  Handover out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // fresh_ tells a new but empty list, which must clear the page, from no new list at all.
    if (fresh_) {
      out.fresh = true;
      out.rows.swap(loading_);
      fresh_ = false;
    }
    out.logLines.swap(logLines_);
  }
  // Set even when nothing was fresh, so a repeated message is acknowledged too.
  ack_->set();
  return out;
}
