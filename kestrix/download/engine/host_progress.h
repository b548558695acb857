// The file store's progress block as a host of the client library fills it: the same 64 bytes
// the file store declares for itself (its header stays on the engine's side of the include
// order), handed to the interface's long operations as an fs_progress pointer.
//
// Contract: AsFsProgress / FromFsProgress convert between the two views of one block; the
// callback receives the block it was given, so FromFsProgress on its argument finds the host's
// record (and its context, the host's own value).
//
// Thread-safety: a plain record; the callback runs on the thread that called the operation.
#pragma once

#include <cstdint>

struct fs_progress;

namespace kcore {

struct HostProgress {
  int32_t status = 0;           // phase or result; -1 after a cancel request
  uint32_t files_complete = 0;
  uint32_t items_done = 0;
  uint32_t items_total = 0;
  uint64_t bytes_reported = 0;
  uint64_t bytes_complete = 0;  // bytes already in place
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  uintptr_t context = 0;                    // the host's own value
  int (*callback)(fs_progress*) = nullptr;  // non-zero asks to cancel
};
static_assert(sizeof(HostProgress) == 64, "the file store's progress block is 64 bytes");

inline fs_progress* AsFsProgress(HostProgress* p) { return reinterpret_cast<fs_progress*>(p); }
inline HostProgress* FromFsProgress(fs_progress* p) { return reinterpret_cast<HostProgress*>(p); }

}  // namespace kcore
