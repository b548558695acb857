// The records of DownloadCore (download_core.h): a folder of the download table, a connection
// record and an entry of a connection's folder list. Internal to the core's two sources.
//
// Thread-safety: the download thread's own.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "swarmelsrv/transfer/download_core.h"

namespace swarmelsrv {

struct DownloadCore::Listed {
  ContentId id{};
  std::vector<uint8_t> bitmap;
  bool bitmap_known = false;
  uint16_t bitmap_requests = 0;
  uint8_t bad = 0;  // bad blocks from this peer for the folder; above 3 it is not asked
  bool complete = false;
};

struct DownloadCore::Folder {
  ContentId id{};
  uint64_t total = 0;
  uint64_t present = 0;
  uint8_t status = 0;
  uint8_t suspended = 0;
  uint8_t failed_writes = 0;
  int complete_sources = 0, incomplete_sources = 0;
  int in_flight = 0;
  // Data download.
  IFolder* folder = nullptr;
  uint32_t sectors = 0;
  std::vector<wanted_range> ranges;  // caller[0] requests sent, caller[1] done (kAnswered)
  std::unique_ptr<RateWindow> window;
  uint64_t window_start = 0;
  uint32_t window_last = 0;
  std::u16string root;               // known once the folder was looked up
  // Torrent fetch (status 0).
  std::unique_ptr<ChunkTable> chunks;
  uint32_t container_size = 0;
  int tor_fd = -1;
  uint64_t list_sender = 0;          // node that sent the checksum list
  std::set<uint64_t> bad_nodes;      // nodes not asked for this folder again
};

struct DownloadCore::Connection {
  uint64_t key = 0;
  int64_t socket = -1;
  uint64_t activity = 0;
  bool pending = false;
  uint8_t operation = 0;
  uint8_t kind = 0;
  swarmelconn::VOverlapped ov;  // not first: a write result's key equals its overlapped pointer
  uint8_t header[kPeerRequestBytes] = {};
  PeerRequest request;           // outstanding
  PeerRequest reply;
  std::vector<uint8_t> payload;  // a reply other than a sector run
  uint8_t* target = nullptr;
  folder_range range{};
  std::vector<Listed> folders;
  std::set<ContentId, IdOrder> offered;
  uint64_t next_attempt = 0;
  uint64_t connected_at = 0;
  uint64_t received = 0;
  uint32_t asked = kNoIndex;
  ContentId asked_folder{};
  ContentId last_request{};
  bool has_last = false;
  uint8_t retries = 0;
  bool wait_writer = false;
};

// 192.168/16, 172.16/12, 10/8 or exactly 127.0.0.1 (network order).
inline bool is_private_ipv4(uint32_t a) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&a);
  return (b[0] == 192 && b[1] == 168) || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || b[0] == 10 ||
         (b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1);
}

}  // namespace swarmelsrv
