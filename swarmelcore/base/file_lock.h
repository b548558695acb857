// Whole-file locks taken without waiting, by which a folder's image writers and readers keep
// out of each other's way.
//
// Contract:
//  - lock_now(fd, exclusive): a shared or exclusive lock on the open file. Returns 0, 32 when
//    another open of the file holds a lock in the way, or the Win32 error.
//
// Thread-safety: works on the caller's descriptor only; safe from any thread.
#pragma once

#include <cstdint>

namespace swarmel {

uint32_t lock_now(int fd, bool exclusive);

}  // namespace swarmel
