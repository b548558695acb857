// TrackerThreads: the folder store's hand-over to the tracker threads, one thread per tracker
// entry in the process's tracker thread set.
//
// Contract:
//  - announceFolder(entry, status, id): status above 4 does nothing; 0..2 queue a fetching
//    notification; 3 or 4 a complete one, but only when MaxSendConnectionLimit is non-zero and
//    the entry's seed flag is on.
//  - queueFolder(entry, value, id): the entry's thread is created when it has none. Before
//    start() the id goes straight into the thread's complete or fetching set (announce count 0);
//    once started, the notification is queued in the thread's inbox. A thread that ended on its
//    own is replaced by a new one, started at once.
//  - removeFolder(id): a removal for every thread (also one that never announced the id: the
//    tracker is told in any case). Before start() it waits in the thread's inbox.
//  - start(): reads the peer-groups version from ipx.ini ([ver] ver, default 0) when it is still
//    0, then starts every thread not yet started. 0 or the first creation error.
//  - stop(): stops and deletes every thread (the set's stop), and forgets them.
//  - The entries must stay in place until stop() returned.
//
// Thread-safety: every member may be called from any thread; one mutex orders the hand-overs,
// so notifications for one tracker are queued in the order of the calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "swarmelsrv/tracker/tracker_context.h"
#include "swarmelsrv/tracker/tracker_inbox.h"
#include "swarmelsrv/tracker/tracker_thread.h"

namespace swarmelsrv {

class TrackerThreads {
 public:
  TrackerThreads(TrackerThreadSet& set, TrackerContext& context) : set_(set), ctx_(context) {}
  ~TrackerThreads() { stop(); }
  TrackerThreads(const TrackerThreads&) = delete;
  TrackerThreads& operator=(const TrackerThreads&) = delete;

  void announceFolder(const TrackerEndpoint* entry, uint8_t status, const ContentId& id);
  void queueFolder(const TrackerEndpoint* entry, uint64_t value, const ContentId& id);
  void removeFolder(const ContentId& id);
  uint32_t start();
  void stop();

  // The UDP port of the entry's thread (0 when none is running or bound yet): for tests.
  uint16_t udpPortOf(const TrackerEndpoint* entry) const;

 private:
  struct Slot {
    std::unique_ptr<TrackerThread> unstarted;
    std::shared_ptr<TrackerInbox> inbox;
  };
  Slot& createLocked(const TrackerEndpoint* entry);
  uint32_t launchLocked(const TrackerEndpoint* entry, Slot& slot);

  TrackerThreadSet& set_;
  TrackerContext& ctx_;
  mutable std::mutex mutex_;
  std::map<const TrackerEndpoint*, Slot> slots_;
  bool started_ = false;
};

}  // namespace swarmelsrv
