// "appdata/conf/peers.ini" at the library's start: the account's node number, the node id of
// the tracker queries and the one-time stop of an outdated service.
//
// Contract of apply_peers_settings(path, account, notes), account with bit 31 already clear:
//  - account below kNidAccountLimit: [account] nid = the account in decimal.
//  - node_id = ([account] tid << 32) | [account] pas, both read as unsigned 32-bit, default 0.
//  - [ver] ver (default 0) below kServiceVersion: writes kServiceVersion there and reports
//    service_outdated, so the caller stops the running service once (the next interface
//    creation starts the new one).
//  - Failed writes are not results; each adds a line for the library log to notes.
//
// Thread-safety: the INI layer serialises writers within the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swarmelapi {

inline constexpr uint32_t kNidAccountLimit = 0x76543210;
inline constexpr int32_t kServiceVersion = 260425;

struct PeersStart {
  uint64_t node_id = 0;
  bool service_outdated = false;
};

PeersStart apply_peers_settings(const std::string& path, uint32_t account, std::vector<std::string>& notes);

}  // namespace swarmelapi
