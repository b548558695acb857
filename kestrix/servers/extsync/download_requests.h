// The remote download requests of tTemp4 as the select "gid,param,time" returns them, and the
// choice of what to queue from them.
//
// Contract:
//  - ReadDownloadRequestRows: reads the query reply (the whole package as the transport
//    delivered it). nullopt when the column count is not 3; else the rows, each read as an
//    integer gid, a text param and an integer time. A short or inconsistent reply throws the
//    package reader's std::out_of_range; nothing is sized by the peer's counts.
//  - FreshRequests: the requests whose time is at most `freshSeconds` before `now` (a time in
//    the future is fresh), keyed by gid, the value being param read as a C integer (empty: 0);
//    a later row of the same gid replaces an earlier one. `onStale` hears every dropped row.
//  - RequestDisk: the drive letter to queue a request on. A value that names a letter of the
//    configured game disks (ASCII case folded) gives that letter; anything else, 0 included,
//    gives 0 (the task manager then chooses among the configured disks), so an outside
//    request cannot aim a download at a drive that is no game disk.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

struct DownloadRequestRow {
  uint32_t gid = 0;
  std::u16string param;
  uint32_t time = 0;
};

std::optional<std::vector<DownloadRequestRow>> ReadDownloadRequestRows(const uint8_t* data, size_t length);

std::map<uint32_t, int32_t> FreshRequests(const std::vector<DownloadRequestRow>& rows, int64_t now,
                                          int64_t freshSeconds,
                                          const std::function<void(const DownloadRequestRow&)>& onStale = {});

char16_t RequestDisk(int32_t param, std::string_view gameDisks);

}  // namespace kestrix
