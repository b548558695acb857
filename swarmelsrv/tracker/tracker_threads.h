// TrackerThreads: the folder store's hand-over to the tracker threads (store_outlets.h), one
// thread per tracker entry in the process's tracker thread set.
//
// Contract:
//  - announceFolder(entry, status, id): status above 4 does nothing; 0..2 queue a fetching
//    notification; 3 or 4 a complete one, but only when MaxSendConnectionLimit is non-zero and
//    the entry's seed flag is on. announce_folder(entry, record) is the same with the record's
//    status and ContentId.
//  - queueFolder(entry, value, id): the entry's thread is created when it has none. Before
//    start() the id goes straight into the thread's complete or fetching set (announce count 0);
//    once started, the notification is queued in the thread's inbox. A thread that ended on its
//    own is replaced by a new one, started at once.
//  - removeFolder(id) / remove_folder: a removal for every thread (also one that never
//    announced the id: the tracker is told in any case). Before start() it waits in the
//    thread's inbox.
//  - start() / start_tracker_threads(list): reads the peer-groups version from ipx.ini ([ver]
//    ver, default 0) when it is still 0, then starts every thread not yet started. 0 or the
//    first creation error (logged).
//  - wake_all(): clears every running thread's run flag and interrupts its wait; nothing is
//    joined.
//  - stop() / stop_all(): stops and deletes every thread (the set's stop), and forgets them; a
//    later start() begins afresh.
//  - The entries must stay in place until stop() returned.
//
// Thread-safety: every member may be called from any thread; one mutex orders the hand-overs,
// so notifications for one tracker are queued in the order of the calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "swarmelsrv/store/store_outlets.h"
#include "swarmelsrv/tracker/tracker_context.h"
#include "swarmelsrv/tracker/tracker_inbox.h"
#include "swarmelsrv/tracker/tracker_thread.h"

namespace swarmelsrv {

class TrackerThreads final : public TrackerHandOver {
 public:
  TrackerThreads(TrackerThreadSet& set, TrackerContext& context) : set_(set), ctx_(context) {}
  ~TrackerThreads() override { stop(); }
  TrackerThreads(const TrackerThreads&) = delete;
  TrackerThreads& operator=(const TrackerThreads&) = delete;

  void announceFolder(const TrackerEntry* entry, uint8_t status, const ContentId& id);
  void queueFolder(const TrackerEntry* entry, uint64_t value, const ContentId& id);
  void removeFolder(const ContentId& id);
  uint32_t start();
  void stop();

  // The store's hand-over.
  void announce_folder(const TrackerEntry& entry, const FolderRecord& record) override;
  void remove_folder(const uint8_t* content_id) override;
  uint32_t start_tracker_threads(const TrackerList&) override { return start(); }
  void wake_all() override { set_.wakeAll(); }
  void stop_all() override { stop(); }

  // The UDP port of the entry's thread (0 when none is running or bound yet): for tests.
  uint16_t udpPortOf(const TrackerEntry* entry) const;

 private:
  struct Slot {
    std::unique_ptr<TrackerThread> unstarted;
    std::shared_ptr<TrackerInbox> inbox;
  };
  Slot& createLocked(const TrackerEntry* entry);
  uint32_t launchLocked(const TrackerEntry* entry, Slot& slot);

  TrackerThreadSet& set_;
  TrackerContext& ctx_;
  mutable std::mutex mutex_;
  std::map<const TrackerEntry*, Slot> slots_;
  bool started_ = false;
};

}  // namespace swarmelsrv
