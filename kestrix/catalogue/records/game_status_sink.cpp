/*
 * Keeps one process-wide receiver of status changes behind a mutex; posting copies the pointer
 * under the lock and calls the receiver after releasing it.
 */
#include "kestrix/catalogue/records/game_status_sink.h"

#include <mutex>

namespace {

// Never destroyed: worker threads may still post while the process exits.
std::mutex& sinkLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::shared_ptr<IGameStatusSink>& currentSink() {
  static auto* sink = new std::shared_ptr<IGameStatusSink>;
  return *sink;
}

}  // namespace

void SetGameStatusSink(std::shared_ptr<IGameStatusSink> sink) {
  std::lock_guard guard(sinkLock());
  currentSink() = std::move(sink);
}

void PostGameStatusChanged(uint32_t gid, uint32_t status) {
  std::shared_ptr<IGameStatusSink> sink;
  {
    std::lock_guard guard(sinkLock());
    sink = currentSink();
  }
  // The local copy keeps the sink alive if another thread replaces it now.
  if (sink) sink->Post(gid, status);
}
