// Free space of the file system holding a path: the share the caller may use (unprivileged),
// and the volume's total free bytes (the reserve of the super-user included).
//
// Contract:
//  - queryFreeBytes(path, out): out = f_bavail * f_frsize of statvfs(path); returns 0, or the
//    Win32 code of the failure (2/3 for a missing path) with out = 0.
//  - queryTotalFreeBytes(path, out): out = f_bfree * f_frsize, the same results otherwise.
//  - freeBytes(path) / totalFreeBytes(path): the same figures, 0 when they cannot be read.
//  - Seams, in this order: the query's hook (setFreeBytesHookForTest answers the caller's
//    share, setTotalFreeBytesHookForTest the total) answers every query of its kind; else the
//    environment variable KX_FREE_BYTES, when it holds a decimal number, is the answer of both
//    queries for every path (for tests that run programs in a subprocess); else statvfs.
//
// Thread-safety: queries are safe from any thread. Set or clear the hooks while no query runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

uint32_t queryFreeBytes(const std::string& path, uint64_t& out);
uint64_t freeBytes(const std::string& path);
uint32_t queryTotalFreeBytes(const std::string& path, uint64_t& out);
uint64_t totalFreeBytes(const std::string& path);

using FreeBytesHook = std::function<uint32_t(const std::string& path, uint64_t& out)>;
void setFreeBytesHookForTest(FreeBytesHook hook);
void setTotalFreeBytesHookForTest(FreeBytesHook hook);

} // namespace platform
