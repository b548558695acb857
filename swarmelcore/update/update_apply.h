// The apply step of an update: writes every staged (work file), patch, pattern and inline sector
// into the folder's files, finalises each file whose sectors are all present, counts the missing
// sectors of the others into their state word, and writes the new raw image (".fpt") in which
// every sector now on disk is marked present.
//
// Contract: run_apply(run) sets progress phase 2, then ends with status = run.mode and the
// counters at their totals, and logs the totals line. A staged or patch sector is marked present
// only after its read returned the whole sector, its bytes matched the signature and its write
// succeeded; otherwise it stays missing and is downloaded. Closes the work file. Returns 0 or the
// Win32 error of writing the ".fpt".
// Thread-safety: the run's thread only.
#pragma once

#include <cstdint>

#include "swarmelcore/update/update_run.h"

namespace swarmel {

uint32_t run_apply(UpdateRun& run);

}  // namespace swarmel
