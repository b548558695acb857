/*
 * Runs the registered ends stage by stage while still accepting new ones. One mutex guards the
 * list and the current stage, and it is released around each end.
 */
#include "kestrix/catalogue/lifetime/shutdown_sequence.h"

#include "kestrix/common/log.h"
#include "platform/thread.h"

namespace kestrix {

namespace {
constexpr int kStages = 4;
}

bool ShutdownSequence::add(ShutdownStage stage, std::string name, End end) {
  std::lock_guard lock(mutex_);
  // The current stage still accepts entries. After run() stage_ is 4, so every later add is
  // refused.
  if (started_ && int(stage) < stage_) {
    kxlog()->warn("{} was first used after its end at exit; it is left to the process end", name);
    return false;
  }
  pending_.push_back(Entry{stage, std::move(name), std::move(end)});
  return true;
}

std::vector<std::string> ShutdownSequence::run() {
  std::vector<std::string> ended;
  std::unique_lock lock(mutex_);
  if (started_) return ended;
  started_ = true;
  for (stage_ = 0; stage_ < kStages; ++stage_) {
    for (;;) {
      // Searches from the back again each time, because the list may have changed while unlocked.
      auto it = pending_.rbegin();
      while (it != pending_.rend() && int(it->stage) != stage_) ++it;
      if (it == pending_.rend()) break;
      Entry entry = std::move(*it);
      // base() of a reverse iterator points one past its element, hence the std::next.
      pending_.erase(std::next(it).base());
      lock.unlock();
      entry.end(platform::Thread::abandonedCount() == 0);
      lock.lock();
      ended.push_back(std::move(entry.name));
    }
  }
  return ended;
}

}  // namespace kestrix
