// The scripted peer's seeding side: answers every request of one connection the way a seeder of
// FOLDER does (the container from its metadata folder, the bitmap and the sector runs through the
// file store's exports, read-only), with knobs that make it a bad peer.
//
//  - corruptSector: the byte at the start of that sector (or of every sector: kAllSectors) of a
//    sector run is flipped before packing and enciphering.
//  - forgeContainer: types 0, 123 and 1 serve a forged container (peer_wire.h) instead.
//  - wrongId: every reply header carries another ContentId.
//  - shortPayload: a payload reply carries only its first half (and says so).
//  - announceLength: a payload reply's header announces this length whatever follows.
// A request that is not exactly 32 bytes with length 0 and a known type ends the connection.
//
// Thread-safety: answer() may run on several connections at once (the folder object is shared
// under a lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "swarmelcore/folder/ifolder.h"
#include "testing/fake-peer/peer_link.h"
#include "testing/fake-peer/peer_wire.h"

namespace fakepeer {

struct SeedOptions {
  static constexpr int64_t kAllSectors = -2;
  std::string folder;
  Id id{};
  std::string key;
  int64_t corruptSector = -1;
  bool forgeContainer = false;
  bool wrongId = false;
  bool shortPayload = false;
  std::optional<uint32_t> announceLength;
  bool quiet = false;
};

class Seeder {
 public:
  explicit Seeder(SeedOptions options) : options_(std::move(options)) {}
  ~Seeder();
  uint32_t open();
  void answer(Conn& conn);

 private:
  bool reply(Conn& conn, Header header, const std::vector<uint8_t>& payload);
  std::vector<uint8_t> range(const Header& request);

  SeedOptions options_;
  std::vector<uint8_t> container_;
  std::mutex mutex_;
  IFolder* folder_ = nullptr;
};

}  // namespace fakepeer
