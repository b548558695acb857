// The frames of the local command port (TCP 34567): the programs on the café's game server
// (the game-menu and diskless side) queue downloads, read task progress and statistics, delete
// games and list the local games through it. Every request and reply starts with GM_HEADER,
// 40 bytes, all integers little-endian:
//   0 u32 magic "g.m." | 4 u32 total length (header included) | 8 u32 command
//   12 u32 version 256 | 16 u32 reserved 0 | 20 20 zero bytes
// A u32 count in a body is followed directly by its items; there are no gaps.
//
// The reply header shares its layout with the café servers' package header (pkg_header.h) up to
// the naming of the words: GM's version sits where the package has its sub-command and GM's
// reserved word where the package has its version, so replies are written with CPkgHelper.
//
// Plain constants and value helpers; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/little_endian.h"

namespace kestrix {

inline constexpr uint16_t kGmPort = 34567;
inline constexpr uint32_t kGmMagic = 0x2e6d2e67;  // bytes "g.m."
inline constexpr uint32_t kGmVersion = 256;
inline constexpr size_t kGmHeaderSize = 40;
// A frame still being received that declares more than this is garbage: its bytes are dropped.
inline constexpr uint32_t kGmMaxPendingFrame = 65536;
inline constexpr size_t kGmReadChunk = 1024;
// Bytes reserved per task record of commands 3 and 4 before the reply is cut to what was written.
inline constexpr size_t kGmTaskRecordReserve = 1248;

inline constexpr size_t kGmOffMagic = 0;
inline constexpr size_t kGmOffLength = 4;
inline constexpr size_t kGmOffCommand = 8;
inline constexpr size_t kGmOffVersion = 12;
inline constexpr size_t kGmOffReserved = 16;

enum GmCommand : uint32_t {
  GM_CMD_ADD_TASKS = 1,
  GM_CMD_GET_TASK_IDS = 2,
  GM_CMD_GET_TASK_INFO = 3,
  GM_CMD_GET_TASK_INFO2 = 4,
  GM_CMD_GET_BURYPOINT = 33,
  GM_CMD_DELETE_GAMES = 34,
  GM_CMD_GET_GAME_INFO = 35,
};

inline uint32_t GmTotalLength(const uint8_t* frame) { return platform::loadU32(frame + kGmOffLength); }
inline uint32_t GmCommandOf(const uint8_t* frame) { return platform::loadU32(frame + kGmOffCommand); }

// A complete frame is served only with the right magic, version 256 and reserved word 0.
inline bool GmHeaderAccepted(const uint8_t* frame) {
  return platform::loadU32(frame + kGmOffMagic) == kGmMagic &&
         platform::loadU32(frame + kGmOffVersion) == kGmVersion &&
         platform::loadU32(frame + kGmOffReserved) == 0;
}

inline bool GmCommandKnown(uint32_t command) {
  switch (command) {
    case GM_CMD_ADD_TASKS:
    case GM_CMD_GET_TASK_IDS:
    case GM_CMD_GET_TASK_INFO:
    case GM_CMD_GET_TASK_INFO2:
    case GM_CMD_GET_BURYPOINT:
    case GM_CMD_DELETE_GAMES:
    case GM_CMD_GET_GAME_INFO:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrix
