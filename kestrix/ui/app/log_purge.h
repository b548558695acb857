// PurgeOldLogs: the start-up clean-up of the program's daily logs.
//
// Contract: in `folder` (not below it), every regular file whose name ends in ".log" (the
// extension compared with A-Z folded) and whose last write, cut to whole seconds, is at or
// before now - 604,800 s (7 days) is made writable by its owner and deleted. Sub-folders,
// links and other entries are never touched. Failures (a missing folder, a file that cannot be
// deleted) are skipped silently: the program starts either way. Returns how many files went.
//
// Thread-safety: safe from any thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

inline constexpr std::time_t kLogKeepSeconds = 7 * 24 * 3600;

size_t PurgeOldLogs(const std::string& folder, std::time_t now);
