// The file system (the "disk") that holds a path, as it really stands: what a log line names
// when a write on it failed, and what a caller reads to tell whether that disk is full.
//
// Contract:
//  - queryVolume(path, out): out.mountPoint, out.source (the device, or the file system's source
//    text such as "tmpfs") and out.type of the deepest mount that holds the path's real form
//    (/proc/self/mountinfo), and out.availableBytes = f_bavail * f_frsize of statvfs(path).
//    Returns 0, or the Win32 code of a failing statvfs (2/3 for a missing path; out cleared).
//    A mount table that cannot be read leaves the three texts empty and still returns 0.
//  - The KX_FREE_BYTES seam of free_space.h is never used here: that seam stands in for the
//    room the download rules ask for, while this query explains what the disk really holds.
//    setVolumeHookForTest answers every query instead when set.
//  - describeVolume(v): "<mountPoint> (<source>, <type>), <availableBytes> bytes free", the
//    parts that are unknown left out.
//
// Thread-safety: queries are safe from any thread. Set or clear the hook while no query runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct VolumeFacts {
  std::string mountPoint;
  std::string source;
  std::string type;
  uint64_t availableBytes = 0;
};

uint32_t queryVolume(const std::string& path, VolumeFacts& out);
std::string describeVolume(const VolumeFacts& v);

using VolumeHook = std::function<uint32_t(const std::string& path, VolumeFacts& out)>;
void setVolumeHookForTest(VolumeHook hook);

}  // namespace platform
