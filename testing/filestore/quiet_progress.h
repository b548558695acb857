// A progress record for the file store's long exports in tests that watch no progress: its
// callback never cancels. One per calling thread.
#pragma once

#include "swarmelcore/base/fs_progress.h"

inline fs_progress* QuietProgress() {
  thread_local fs_progress progress{};
  progress.callback = [](fs_progress*) { return 0; };
  return &progress;
}
