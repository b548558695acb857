// The compare pass of an update: reuses what the previous version left on disk before anything
// is downloaded. In order: name match with in-place reuse of equal sectors; the space check;
// files found by content under another name (hard link when one new file needs the old one,
// else a copy); sectors found in other old files (staged in the work file) or in the patch
// file; moves of the linked and copied files into place; sectors that moved inside their own
// file by the publisher's hints.
//
// Contract: run_compare_pass(run, scan_follows) needs run.next and run.prev loaded, the folders
// of N created and the work file open; run.stats.need holds the starting need. Returns 0 or 112
// (the folder's disk lacks need + 4,886,718,345 bytes; nothing on disk has changed then). With
// scan_follows the hint step is left to the shift scan. Counters go to run.progress (phase 1)
// and run.stats; N's planning_bytes ends as the bytes taken from other files.
// Thread-safety: the run's thread only.
#pragma once

#include <cstdint>

#include "swarmelcore/update/update_run.h"

namespace swarmel {

uint32_t run_compare_pass(UpdateRun& run, bool scan_follows);

}  // namespace swarmel
