// State of one update run (fs_CreateUpdateInformation) shared by its steps: the new image N, the
// previous image P when there is one, the folder, the work file, the progress record, the run
// mode and the statistics that end up in the library log.
//
// Run-time fields of N that the steps hand on: per sector the present bit, the staging bits
// (0x10 moved, 0x08 staged, 0x04 patch) and the 48-bit offset in record bytes 30-35; per file the
// state word (bits 28-30 times/attributes/size differ, bit 31 sectors missing, low 28 bits a
// count).
// Thread-safety: one run on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "swarmelcore/base/fs_progress.h"
#include "swarmelcore/image/ctorrent.h"
#include "enginecommon/tag_path.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/update/update_folder.h"
#include "swarmelcore/update/work_file.h"

namespace swarmel {

inline constexpr char16_t kPatchFolder[] = u"#preupdate#";
inline constexpr char16_t kPatchName[] = u"#folder#patch#.dat";
inline constexpr char kPatchRelPath[] = "#preupdate#/#folder#patch#.dat";
inline constexpr char kNewSuffix[] = ".~NEW$";
inline constexpr uint64_t kSpaceMargin = 4294967296ull;
inline constexpr uint64_t kCompareSpaceMargin = 4886718345ull;
inline constexpr uint32_t kStateChanged = 0x70000000;  // times, attributes or size differ
inline constexpr uint32_t kStateMissing = 0x80000000;  // sectors missing
inline constexpr uint32_t kStateCount = 0x0FFFFFFF;

// Counters of one run, as the statistics lines print them.
struct UpdateStats {
  uint64_t need = 0;         // bytes the folder's disk must still take
  uint64_t name_change = 0;  // linked or copied from an old file of another name
  uint64_t patch = 0;        // taken from the patch file
  uint64_t moved = 0;        // moved inside their own file by hints
  uint64_t other_files = 0;  // taken from other old files (N's planning_bytes)
  uint64_t in_place = 0;     // found in place
  uint64_t compare_complete = 0;  // bytes_complete after the compare pass
  uint64_t space_needed = 0;  // free bytes a refused space check (112) asked for, margin included
  bool compared = false;
};

// Sizes from an image are only claims: sums of them stop at the top instead of wrapping into a
// small figure that a space check would pass.
inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

struct UpdateRun {
  TagPath tag;
  FolderRoot folder;
  WorkFile work;
  std::unique_ptr<ctorrent> next;  // N, from the ".tor" tag file
  std::unique_ptr<ctorrent> prev;  // P, from the ".fpt.bak" tag file
  fs_progress* progress = nullptr;
  uint32_t mode = 0;  // the run mode m
  uint32_t workers = 0;
  UpdateStats stats;
  // Scratch buffer of the rings: 256 slots of 32 KiB.
  std::unique_ptr<uint8_t[]> buffer;
};

// Sector record accessors over raw record bytes.
inline uint32_t sec_length(const uint8_t* r) { return load_u32(r + sector_rec::kLengthWord) & sector_rec::kLengthMask; }
inline uint8_t& sec_flags(uint8_t* r) { return r[sector_rec::kFlags]; }
inline uint8_t sec_period(const uint8_t* r) { return r[sector_rec::kPeriod]; }
inline uint64_t sec_offset(const uint8_t* r) {
  return uint64_t{load_u16(r + 30)} | (uint64_t{load_u32(r + 32)} << 16);
}
inline void set_sec_offset(uint8_t* r, uint64_t v) {
  const uint16_t low = static_cast<uint16_t>(v);
  std::memcpy(r + 30, &low, 2);
  store_u32(r + 32, static_cast<uint32_t>(v >> 16));
}
inline uint64_t round_up_4k(uint64_t v) { return (v + 4095) / 4096 * 4096; }

// Relative path of a file record of `image` inside the folder (folded spelling on disk).
std::string file_rel_path(const FolderRoot& folder, const ctorrent::vfile& f);
// Whether the record is the patch file "#preupdate#\#folder#patch#.dat" (exact spelling).
bool is_patch_file(const ctorrent::vfile& f);

}  // namespace swarmel
