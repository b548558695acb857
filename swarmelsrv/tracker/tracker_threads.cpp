/*
 * Turns folder status changes and removals into notifications for one thread per tracker entry.
 * Until start() runs, ids collect in unstarted threads; afterwards they go through each slot's
 * inbox, and a refused post leads to a fresh thread. One mutex guards the slot map and the started
 * flag, and the Locked helpers rely on their caller holding it.
 */
#include "swarmelsrv/tracker/tracker_threads.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/ini.h"
#include "platform/win_error.h"

namespace swarmelsrv {

namespace {

// A thread that ended on its own leaves the set a moment after it closed its inbox; its
// successor (same key) waits that long at most.
constexpr auto kLeavingWait = std::chrono::seconds(5);

}  // namespace

// Status 2 queues a fetch whatever the limit and seed flag say; status 3 with a limit of 0 queues
// nothing.
void TrackerThreads::announceFolder(const TrackerEntry* entry, uint8_t status, const ContentId& id) {
  if (status > 4) return;
  if (status <= 2) return queueFolder(entry, kNotifyFetching, id);
  if (ctx_.values.maxSendConnectionLimit->load() != 0 && entry->seed) queueFolder(entry, kNotifyComplete, id);
}

void TrackerThreads::announce_folder(const TrackerEntry& entry, const FolderRecord& record) {
  ContentId id;
  std::memcpy(id.data(), record.content_id(), id.size());
  announceFolder(&entry, record.status(), id);
}

void TrackerThreads::remove_folder(const uint8_t* content_id) {
  ContentId id;
  std::memcpy(id.data(), content_id, id.size());
  removeFolder(id);
}

// Replaces both inbox and thread of an existing slot, so the new thread never shares the inbox its
// predecessor closed.
TrackerThreads::Slot& TrackerThreads::createLocked(const TrackerEntry* entry) {
  Slot& slot = slots_[entry];
  slot.inbox = std::make_shared<TrackerInbox>();
  slot.unstarted = std::make_unique<TrackerThread>(entry, ctx_, slot.inbox);
  return slot;
}

// Moving the thread out leaves slot.unstarted null, which is how start() tells launched slots from
// waiting ones. On failure the slot is erased, so the caller's reference is dead after a non-zero
// result.
uint32_t TrackerThreads::launchLocked(const TrackerEntry* entry, Slot& slot) {
  const auto deadline = std::chrono::steady_clock::now() + kLeavingWait;
  for (;;) {
    std::unique_ptr<TrackerThreadSet::Thread> thread = std::move(slot.unstarted);
    const uint32_t rc = set_.addAndStart(std::move(thread), "tracker");
    if (rc != platform::kErrorAlreadyExists || std::chrono::steady_clock::now() > deadline) {
      if (rc != 0 && ctx_.log) {
        ctx_.log(0, "err(" + std::to_string(rc) + "): cannot start tracker(" + entry->host + ") thread.");
      }
      if (rc != 0) slots_.erase(entry);
      return rc;
    }
    // The failed insert deleted the thread: build it again and retry once the old one left.
    slot.unstarted = std::make_unique<TrackerThread>(entry, ctx_, slot.inbox);
    // Only the already-exists error gets here; the mutex stays held, so other hand-overs wait too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TrackerThreads::queueFolder(const TrackerEntry* entry, uint64_t value, const ContentId& id) {
  std::lock_guard g(mutex_);
  auto it = slots_.find(entry);
  if (!started_) {
    Slot& slot = it == slots_.end() ? createLocked(entry) : it->second;
    if (value == kNotifyComplete) slot.unstarted->insertComplete(id);
    else if (value == kNotifyFetching) slot.unstarted->insertFetching(id);
    else slot.inbox->post({value, id});
    return;
  }
  // A refused post falls through to a replacement thread, as does an entry without a slot.
  if (it != slots_.end() && it->second.inbox->post({value, id})) return;
  Slot& slot = createLocked(entry);
  // Posting comes after the launch and only on result 0, because a failed launch has already
  // erased the slot.
  if (launchLocked(entry, slot) == 0) slot.inbox->post({value, id});
}

void TrackerThreads::removeFolder(const ContentId& id) {
  std::lock_guard g(mutex_);
  for (auto& [entry, slot] : slots_) slot.inbox->post({kNotifyRemoved, id});
}

uint32_t TrackerThreads::start() {
  if (ctx_.peerGroupsVersion.load() == 0 && !ctx_.settings.ipxIniPath.empty())
    ctx_.peerGroupsVersion.store(platform::getProfileInt("ver", "ver", 0, ctx_.settings.ipxIniPath));
  std::lock_guard g(mutex_);
  started_ = true;
  uint32_t first = 0;
  for (auto it = slots_.begin(); it != slots_.end();) {
    // Taken before launching, since a failed launch erases the current map element and would
    // invalidate the iterator.
    auto next = std::next(it);
    if (it->second.unstarted) {
      const uint32_t rc = launchLocked(it->first, it->second);
      if (rc != 0 && first == 0) first = rc;
    }
    it = next;
  }
  return first;
}

void TrackerThreads::stop() {
  {
    // Forgotten first: a hand-over racing the stop then makes an unstarted thread, never a
    // running one that the set's stop below would miss.
    std::lock_guard g(mutex_);
    slots_.clear();
    started_ = false;
  }
  set_.stop();
}

uint16_t TrackerThreads::udpPortOf(const TrackerEntry* entry) const {
  std::lock_guard g(mutex_);
  auto it = slots_.find(entry);
  // A closed inbox counts as no thread, so the port of an ended one is not reported.
  return it == slots_.end() || it->second.inbox->closed() ? 0 : it->second.inbox->udpPort();
}

}  // namespace swarmelsrv
