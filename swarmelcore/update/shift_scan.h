// The shift scan of an update: looks for the missing sectors of each large file inside that
// file's current bytes at any offset (data shifted by an insertion or deletion), with a
// fingerprint rolled one byte at a time over the file and an MD5 check of every candidate.
// Sectors found at their own offset are marked present; the others are staged in the work file
// and written into place by the apply step. Files of 32,767 bytes or less, and files with fewer
// than 1/256 of their sectors missing, are left out; windows and sectors with at most 4 distinct
// byte values are never looked up.
//
// Contract: run_shift_scan(run) needs N after the compare pass (or fresh) and the work file; it
// splits each file among up to min(run.workers, 127) threads, all joined before it returns;
// with no worker the scan is left out. Progress: phase 1, per file. Returns nothing: what it
// cannot read is simply downloaded.
// Thread-safety: called on the run's thread; its workers only read the file and N's records,
// and claim sectors with atomic flags.
#pragma once

#include "swarmelcore/update/update_run.h"

namespace swarmel {

inline constexpr uint32_t kMaxScanWorkers = 127;

void run_shift_scan(UpdateRun& run);

}  // namespace swarmel
