// Test fixture: pairs of folder versions (v1 installed, v2 to update to) made from one seeded
// base, each with one kind of change, and the steps around an update: installing v1 with its
// complete image as the previous image and v2's container as the new one, laying out v2 as a
// seed, and comparing a folder with a version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/filestore/image_builder.h"
#include "testing/filestore/test_dirs.h"

namespace vpair {

enum class Change {
  kUnchanged,
  kRenameFifth,     // 20% of the data files get new names
  kRenameTwice,     // one file appears under two new names, the old name goes
  kResize,          // a file grown, one shrunk, one rewritten in the middle
  kMoveFolder,      // a file moved into another folder
  kPatchFile,       // a new file made of sectors of the patch file
  kPatchNameElsewhere,  // the same, from a file of the patch file's name in another folder
  kFromOtherFiles,  // a new file made of sectors of other files
  kHinted,          // bytes inserted at a file's start; the image hints where its sectors were
};

// A sector of the new version whose bytes the previous version of the same file holds at
// another offset: the publisher's hint (flag 0x10, the offset in record bytes 30-35).
struct Hint {
  std::u16string name;
  uint32_t sector = 0;  // index within the file
  uint64_t from = 0;    // offset of the bytes in the old file
};

struct Pair {
  testimg::ImageSpec v1, v2;
  // Bytes the change predicts for the statistics lines.
  uint64_t renamed = 0;  // linked or copied
  uint64_t patch = 0;
  uint64_t other = 0;
  uint64_t moved = 0;
  std::vector<Hint> hints;
};

// The normalised image of `spec` with the hints set, its ContentId made anew.
std::vector<uint8_t> hinted_image(const testimg::ImageSpec& spec, const std::vector<Hint>& hints);

// `big` adds a 16 MiB file to the base (for read-volume checks).
Pair make_pair(Change change, uint64_t seed, bool big = false);

// root gets v1's files (times as recorded), v1's complete image as ".fpt.bak" and v2's
// container as ".tor".
void install_for_update(const std::string& root, const Pair& p);

// root becomes a complete folder of `spec` (files, ".fpt", ".tor"), as a seed.
void make_seed(const std::string& root, const testimg::ImageSpec& spec, const std::vector<Hint>& hints = {});

// "" when the regular files below root (the metadata folder left out) are exactly those of
// `spec` with their bytes; else the first difference.
std::string diff_folder(const std::string& root, const testimg::ImageSpec& spec);

// Inode of root/rel, 0 when missing.
uint64_t inode_of(const std::string& root, const std::string& rel);

}  // namespace vpair
