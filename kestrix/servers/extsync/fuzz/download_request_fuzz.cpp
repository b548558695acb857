// The tTemp4 request rows as the reply fuzzer feeds them: any reply package through the row
// reader, the freshness choice and the disk choice. Compiled into server_reply_fuzzer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "kestrix/servers/extsync/download_requests.h"

void FuzzDownloadRequestRows(const uint8_t* package, size_t length) {
  try {
    const auto rows = kestrix::ReadDownloadRequestRows(package, length);
    if (!rows) return;
    for (const auto& [gid, param] : kestrix::FreshRequests(*rows, 1700000000, 15)) {
      const char16_t disk = kestrix::RequestDisk(param, "CDE");
      if (disk != 0 && disk != u'C' && disk != u'D' && disk != u'E') __builtin_trap();
      (void)gid;
    }
  } catch (const std::out_of_range&) {
  }
}
