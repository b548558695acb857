// Checks for other programs running on this PC.
//
// IsAutoUpdateRunning(): the pid of the first running updater program ("autoupdate", found
// with or without the ".exe" of its Windows name, letters compared without case); 0 when none
// runs or the process list cannot be read.
//
// Thread-safety: safe from any thread.
#pragma once

#include <cstdint>

uint32_t IsAutoUpdateRunning();
