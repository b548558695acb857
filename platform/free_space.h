// Free space of the file system holding a path, as the caller may use it (unprivileged).
//
// Contract:
//  - queryFreeBytes(path, out): out = f_bavail * f_frsize of statvfs(path); returns 0, or the
//    Win32 code of the failure (2/3 for a missing path) with out = 0.
//  - freeBytes(path): the same figure, 0 when it cannot be read.
//  - Seams, in this order: a hook set by setFreeBytesHookForTest answers every query; else the
//    environment variable KX_FREE_BYTES, when it holds a decimal number, is the answer for
//    every path (for tests that run programs in a subprocess); else statvfs.
//
// Thread-safety: queries are safe from any thread. Set or clear the hook while no query runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

uint32_t queryFreeBytes(const std::string& path, uint64_t& out);
uint64_t freeBytes(const std::string& path);

using FreeBytesHook = std::function<uint32_t(const std::string& path, uint64_t& out)>;
void setFreeBytesHookForTest(FreeBytesHook hook);

} // namespace platform
