// EngineValues: the engine-wide settings words that the transfer threads read while they run.
// Set by the engine start before the threads that read them start; a few change later
// (connection and rate limits, limit mode, interval, maxconnecting: the interface method
// SetConnectionLimit and tracker replies), so every word is atomic and read relaxed. The tracker
// threads reach their words through tracker_values() (transfer_engine.h).
//
// Thread-safety: every field from any thread; gateways is written only before any thread that
// reads it starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace swarmelsrv {

struct EngineValues {
  std::atomic<uint64_t> node_id{0};
  std::atomic<uint32_t> machine_id{0};
  std::atomic<bool> server_node{false};
  std::atomic<uint32_t> max_receive_connections{200};  // download connections, 1..256
  std::atomic<uint32_t> max_send_connections{200};     // upload connections
  std::atomic<uint32_t> connections_per_node{1};
  std::atomic<uint32_t> security{1};
  std::atomic<uint32_t> receive_rate_limit{0};  // bytes per second; below 4097 none
  std::atomic<uint32_t> send_rate_limit{0};
  std::atomic<uint32_t> limit_mode{3};
  std::atomic<uint32_t> disable_nat{0};
  std::atomic<uint32_t> no_disk{0};
  std::atomic<uint32_t> lan_free{1};
  std::atomic<bool> tcp_off{false};
  std::atomic<bool> udp_off{false};
  std::atomic<uint32_t> max_connecting{4};
  // The connection counts, rates and byte totals live in the transfer threads' counters
  // (DownloadCore::Counters, ServerCounters), which the tracker threads read (transfer_engine.h).
  std::atomic<uint32_t> more_peers{0};  // raised by the download thread when it could use more peers
  std::atomic<uint32_t> interval_override_ms{0};  // 0: no override
  std::atomic<uint64_t> account{0};
  std::atomic<int64_t> lid{0};
  std::vector<uint32_t> gateways;  // IPv4, network byte order; at most kMaxGateways
};

inline constexpr size_t kMaxGateways = 30;

}  // namespace swarmelsrv
