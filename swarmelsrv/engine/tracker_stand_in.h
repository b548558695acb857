// TrackerStandIn: the tracker hand-over the engine uses until the tracker threads exist. It
// counts what the store hands over and starts no thread; its stop_all stops the engine's
// tracker thread set (empty here), as the real one will.
//
// Thread-safety: every member from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "swarmelsrv/base/process_objects.h"
#include "swarmelsrv/store/store_outlets.h"

namespace swarmelsrv {

class TrackerStandIn final : public TrackerHandOver {
 public:
  explicit TrackerStandIn(TrackerThreadSet& set) : set_(set) {}
  void announce_folder(const TrackerEntry&, const FolderRecord&) override { announced.fetch_add(1); }
  void remove_folder(const uint8_t*) override { removed.fetch_add(1); }
  uint32_t start_tracker_threads(const TrackerList&) override {
    started.fetch_add(1);
    return 0;
  }
  void wake_all() override { woken.fetch_add(1); }
  void stop_all() override {
    stopped.fetch_add(1);
    set_.stop();
  }

  std::atomic<uint64_t> announced{0}, removed{0};
  std::atomic<uint32_t> started{0}, woken{0}, stopped{0};

 private:
  TrackerThreadSet& set_;
};

}  // namespace swarmelsrv
