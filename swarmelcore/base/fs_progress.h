// fs_progress: the caller-owned progress and cancel record that every long export of the file
// store takes (the pointer is never null), and the progress rule that decides when the callback
// runs (about every 1/256 of the total).
//
// The record's layout is shared with the hosts (64 bytes, fields in this order).
// Thread-safety: a record belongs to one export call at a time; the callback runs on the
// caller's thread.
#pragma once

#include <cstdint>

struct fs_progress {
  int32_t status;           // phase or result of the operation; -1 after a cancel request
  uint32_t files_complete;  // files found complete
  uint32_t items_done;      // files processed so far
  uint32_t items_total;     // files of the operation
  uint64_t bytes_reported;  // bytes_done at the last callback
  uint64_t bytes_complete;  // bytes found complete
  uint64_t bytes_done;      // bytes processed so far
  uint64_t bytes_total;     // bytes of the operation
  uintptr_t context;        // the caller's; never read or written by the library
  int (*callback)(fs_progress*);  // non-zero result asks to cancel
};
static_assert(sizeof(fs_progress) == 64, "fs_progress is shared with the hosts");

namespace swarmel {

// The progress rule, after bytes_done has grown: when (done - reported) << 8 >= total, record
// done as reported, clamp done to total and call the callback. Returns the callback's result,
// or 0 when it was not called.
int progress_step(fs_progress* p);

// Sets the record to the start of an operation: status, totals, all other counters 0.
void progress_begin(fs_progress* p, int32_t status, uint32_t items_total, uint64_t bytes_total);

// Ends an operation: files_complete = items_done = items_total, bytes_complete = bytes_done =
// bytes_total.
void progress_finish_counters(fs_progress* p);

}  // namespace swarmel
