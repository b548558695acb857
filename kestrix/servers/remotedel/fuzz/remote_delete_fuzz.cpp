// The tTemp2 deletion requests as the reply fuzzer feeds them: any reply package through the row
// reader; whatever it reads must stay inside the gid range. Compiled into server_reply_fuzzer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "kestrix/servers/remotedel/remote_delete_rows.h"

void FuzzRemoteDeleteRows(const uint8_t* package, size_t length) {
  kestrix::RemoteDeleteRequests requests;
  try {
    kestrix::ReadRemoteDeleteRows(package, length, requests);
  } catch (const std::out_of_range&) {
  }
  if (requests.size() > kestrix::kRemoteDeleteMaxRequests) __builtin_trap();
  for (const auto& [gid, flag] : requests)
    if (gid < kestrix::kRemoteDeleteGidMin || gid > kestrix::kRemoteDeleteGidMax) __builtin_trap();
}
