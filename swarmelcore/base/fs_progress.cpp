/*
 * Keeps the counters of a caller's record over one operation: they start at zero, each step may
 * run the callback, and the finish raises them to the totals without calling it.
 */
#include "swarmelcore/base/fs_progress.h"

namespace swarmel {

int progress_step(fs_progress* p) {
  // With a total of 1,000,000, 3,906 unreported bytes shift to 999,936 and wait; 3,907 give
  // 1,000,192 and call.
  if (((p->bytes_done - p->bytes_reported) << 8) < p->bytes_total) return 0;
  p->bytes_reported = p->bytes_done;
  if (p->bytes_done > p->bytes_total) p->bytes_done = p->bytes_total;
  return p->callback(p);
}

void progress_begin(fs_progress* p, int32_t status, uint32_t items_total, uint64_t bytes_total) {
  p->status = status;
  p->files_complete = 0;
  p->items_done = 0;
  p->items_total = items_total;
  p->bytes_reported = 0;
  p->bytes_complete = 0;
  p->bytes_done = 0;
  p->bytes_total = bytes_total;
}

void progress_finish_counters(fs_progress* p) {
  p->files_complete = p->items_done = p->items_total;
  p->bytes_complete = p->bytes_done = p->bytes_total;
}

}  // namespace swarmel
