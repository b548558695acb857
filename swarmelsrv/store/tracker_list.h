// The tracker list: the trackers the engine announces its folders to, built once from the
// settings when the engine starts and read-only while it runs.
//
// Contract:
//  - add(entry): entries stay ordered by host (ASCII letters compared without case, bytes as
//    unsigned otherwise) and then by the value tcp + 65536 * udp; an entry equal to a listed
//    one in both is not added again (false).
//  - Flags are signed 16-bit values, non-zero meaning on: peer_list (the tracker's peer lists
//    are asked for) and seed (complete folders are announced).
//
// Thread-safety: built by the engine start before any reader runs; read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swarmelsrv {

struct TrackerEntry {
  std::string host;  // lower case
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
  int16_t peer_list = 0;
  int16_t seed = 0;
};

class TrackerList {
 public:
  static constexpr size_t kInitialCapacity = 12;

  TrackerList() { entries_.reserve(kInitialCapacity); }
  bool add(const TrackerEntry& entry);
  void clear() { entries_.clear(); }
  const std::vector<TrackerEntry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

  uint32_t default_tcp_port = 28788;
  uint32_t default_udp_port = 28789;

 private:
  std::vector<TrackerEntry> entries_;
};

}  // namespace swarmelsrv
