// Verification of a folder's files against the new image, before the apply step: full (every
// sector read and checked) or quick (a file whose size, time and attribute word match the record
// is trusted unread). A file that is a hard link to another, a symbolic link, a folder or
// anything that cannot be opened is deleted and recreated empty, so that its sectors are fetched
// and nothing is ever written through it.
//
// Contract: run_verification(run, quick) sets progress phase 1, leaves every sector's present
// bit as the disk shows it and every file's state word for the apply step (bit 31 sectors
// missing, bits 28-30 times/attributes/size differ; files found whole but with other times are
// finalised at once). Returns 0, or 1223 when the callback asked to cancel (status -1).
// Thread-safety: the run's thread only.
#pragma once

#include <cstdint>

#include "swarmelcore/update/update_run.h"

namespace swarmel {

uint32_t run_verification(UpdateRun& run, bool quick);

}  // namespace swarmel
