// Atomic replacement of a file's contents: the bytes go to a fresh temporary file beside the
// target, are flushed to disk, and the temporary is renamed over the target. Readers (and
// processes that have the old file mapped) keep seeing the old contents until the rename, and a
// crash leaves either the old or the new file, never a cut one.
//
// The seam lets tests inject a failure for a chosen target path without touching the disk.
// Thread-safety: replace_file is reentrant; set the seam before the threads that write start.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace swarmel {

// Writes the concatenation of `parts` followed by `zero_tail` zero bytes as the new contents of
// `path` (UTF-8). Returns 0 or the Win32 error of the step that failed; on failure the target is
// unchanged and no temporary file is left.
uint32_t replace_file(const std::string& path, std::span<const std::span<const uint8_t>> parts,
                      uint64_t zero_tail = 0);

// Test seam: when set, called with each target path before anything is written; a non-zero
// errno value makes replace_file fail with that error.
using ReplaceFileFault = int (*)(const std::string& path);
void set_replace_file_fault(ReplaceFileFault fault);

}  // namespace swarmel
