// The 40-byte header that starts every package of the café servers' protocol, requests and
// replies alike. All fields little-endian:
//   0 u32 magic | 4 u32 total length (header included) | 8 u32 command | 12 u32 sub-command
//   16 u32 version | 20 u32 status (0 in requests; 0 = success in replies) | 24 u64 0 | 32 u64 0
// Plain value helpers; no state, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/little_endian.h"

namespace kestrix {

inline constexpr uint32_t kPkgHeaderSize = 40;

// Magic and version pairs: "ryv." towards the game-menu manager, its database services and the
// diskless server; "gkp." towards the game-DB service.
inline constexpr uint32_t kPkgMagicRyv = 0x2E767972;  // bytes 72 79 76 2E
inline constexpr uint32_t kPkgVersionRyv = 257;
inline constexpr uint32_t kPkgMagicGkp = 0x2E706B67;  // bytes 67 6B 70 2E
inline constexpr uint32_t kPkgVersionGkp = 256;

// Field offsets inside the header.
inline constexpr size_t kPkgOffMagic = 0;
inline constexpr size_t kPkgOffLength = 4;
inline constexpr size_t kPkgOffCommand = 8;
inline constexpr size_t kPkgOffSubCommand = 12;
inline constexpr size_t kPkgOffVersion = 16;
inline constexpr size_t kPkgOffStatus = 20;

using platform::loadU32;
using platform::storeU32;

// The decoded fields of a header.
struct PkgHeader {
  uint32_t magic = kPkgMagicGkp;
  uint32_t totalLength = kPkgHeaderSize;
  uint32_t command = 0;
  uint32_t subCommand = 0;
  uint32_t version = kPkgVersionGkp;
  uint32_t status = 0;

  // Reads the header from the first 40 bytes of `p` (the caller guarantees they exist).
  static PkgHeader parse(const uint8_t* p) {
    PkgHeader h;
    h.magic = loadU32(p + kPkgOffMagic);
    h.totalLength = loadU32(p + kPkgOffLength);
    h.command = loadU32(p + kPkgOffCommand);
    h.subCommand = loadU32(p + kPkgOffSubCommand);
    h.version = loadU32(p + kPkgOffVersion);
    h.status = loadU32(p + kPkgOffStatus);
    return h;
  }
  // Writes all 40 bytes (reserved words zero).
  void write(uint8_t* p) const {
    std::memset(p, 0, kPkgHeaderSize);
    storeU32(p + kPkgOffMagic, magic);
    storeU32(p + kPkgOffLength, totalLength);
    storeU32(p + kPkgOffCommand, command);
    storeU32(p + kPkgOffSubCommand, subCommand);
    storeU32(p + kPkgOffVersion, version);
    storeU32(p + kPkgOffStatus, status);
  }
};

}  // namespace kestrix
