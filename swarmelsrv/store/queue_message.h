// The messages the folder store and the tracker threads hand to the download and server threads.
//
// Download queue message: 64 bytes, little-endian: u16 tag at 0, u16 0 at 2, u32 at 4 (0 for an
// asynchronous message; kSynchronous for a synchronous one, overwritten with the answer), the
// payload from 8:
//   "fa" (0x6166) async: bytes 8..63 = record bytes 16..71 (FolderId, ContentId, TotalBytes,
//                 BytesToUpdate, Status, LastStatus, Priority, ComparingMode, TimeStamp)
//   "fr" (0x7266) sync:  ContentId at 8; the rest zero
//   "pg" (0x6770) sync:  ContentId at 8; the answer fills bytes 24..55
//   "sa" (0x6173) async: ContentId at 8; u64 at 24 = peer node id + (connection index << 48)
// Release request to the server thread: the first 24 bytes of an "fr" message, always
// synchronous.
//
// Wake keys of the synchronous slot: 1704 (download thread), 1752 (server thread).
//
// Thread-safety: plain data.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/little_endian.h"

namespace swarmelsrv {

inline constexpr uint16_t kTagFolderAdded = 0x6166;    // "fa"
inline constexpr uint16_t kTagFolderRemoved = 0x7266;  // "fr"
inline constexpr uint16_t kTagProgress = 0x6770;       // "pg"
inline constexpr uint16_t kTagSourceAdded = 0x6173;    // "sa"
inline constexpr uint32_t kSynchronous = 0xFFFFFFFF;
inline constexpr uint32_t kReleaseRequestBytes = 24;
inline constexpr uintptr_t kDownloadWakeKey = 1704;
inline constexpr uintptr_t kServerWakeKey = 1752;

struct QueueMessage {
  static constexpr uint32_t kBytes = 64;
  uint8_t bytes[kBytes] = {};

  static QueueMessage make(uint16_t tag, bool synchronous, const uint8_t* content_id = nullptr) {
    QueueMessage m;
    platform::storeU16(m.bytes, tag);
    platform::storeU32(m.bytes + 4, synchronous ? kSynchronous : 0);
    if (content_id) std::memcpy(m.bytes + 8, content_id, 16);
    return m;
  }
  uint16_t tag() const { return platform::loadU16(bytes); }
  uint32_t word() const { return platform::loadU32(bytes + 4); }
  void set_word(uint32_t v) { platform::storeU32(bytes + 4, v); }
  bool synchronous() const { return word() == kSynchronous; }
  const uint8_t* content_id() const { return bytes + 8; }
  uint64_t source_key() const { return platform::loadU64(bytes + 24); }
};

}  // namespace swarmelsrv
