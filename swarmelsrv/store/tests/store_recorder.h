// Recording outlets of the folder store: every posted message and every tracker call in order,
// as one journal, so tests see both what was told and in which order.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "swarmelsrv/store/store_outlets.h"

namespace swarmelsrv_test {

struct Told {
  std::string what;  // "fa", "fr", "pg", "sa", "release", "announce", "remove"
  swarmelsrv::QueueMessage message;
  uint8_t status = 0;  // announce: the snapshot's status
};

class StoreRecorder final : public swarmelsrv::MessagePorts, public swarmelsrv::TrackerHandOver {
 public:
  uint32_t post_download(swarmelsrv::QueueMessage& m) override {
    static const char* names[] = {"fa", "fr", "pg", "sa"};
    const uint16_t tags[] = {swarmelsrv::kTagFolderAdded, swarmelsrv::kTagFolderRemoved, swarmelsrv::kTagProgress,
                             swarmelsrv::kTagSourceAdded};
    std::string name = "?";
    for (int i = 0; i < 4; ++i)
      if (m.tag() == tags[i]) name = names[i];
    if (m.synchronous()) m.set_word(0x7FFFFFFF);
    add({name, m, 0});
    return 0;
  }
  uint32_t post_release(swarmelsrv::QueueMessage& m) override {
    m.set_word(0x7FFFFFFF);
    add({"release", m, 0});
    return 0;
  }
  void announce_folder(const swarmelsrv::TrackerEntry&, const swarmelsrv::FolderRecord& r) override {
    swarmelsrv::QueueMessage m;
    std::memcpy(m.bytes + 8, r.content_id(), 16);
    add({"announce", m, r.status()});
  }
  void remove_folder(const uint8_t* content_id) override {
    swarmelsrv::QueueMessage m;
    std::memcpy(m.bytes + 8, content_id, 16);
    add({"remove", m, 0});
  }
  uint32_t start_tracker_threads(const swarmelsrv::TrackerList&) override { return 0; }
  void wake_all() override {}
  void stop_all() override {}

  std::vector<Told> take() {
    std::lock_guard g(mutex_);
    std::vector<Told> out;
    out.swap(told_);
    return out;
  }
  // The names in order, joined by blanks.
  std::string names() {
    std::string s;
    for (const Told& t : take()) s += (s.empty() ? "" : " ") + t.what;
    return s;
  }

 private:
  void add(Told t) {
    std::lock_guard g(mutex_);
    told_.push_back(std::move(t));
  }
  std::mutex mutex_;
  std::vector<Told> told_;
};

}  // namespace swarmelsrv_test
