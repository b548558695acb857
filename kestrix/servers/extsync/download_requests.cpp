/*
 * Turns a query reply into rows, keeps the recent ones by gid, and checks a requested drive letter
 * against the configured disks. The functions share no state; the number FreshRequests stores for
 * a gid has the form RequestDisk takes.
 */
#include "kestrix/servers/extsync/download_requests.h"

#include "kestrix/common/c_number.h"
#include "kestrix/common/net/query_reply.h"
#include "kestrix/common/wide_text.h"

namespace kestrix {

std::optional<std::vector<DownloadRequestRow>> ReadDownloadRequestRows(const uint8_t* data, size_t length) {
  QueryReply reply(data, length);
  if (reply.columns() != 3) return std::nullopt;
  std::vector<DownloadRequestRow> rows;
  for (uint32_t i = 0; i < reply.rows(); ++i) {
    DownloadRequestRow row;
    // The reads must follow the column order gid, param, time, as each takes the next value of the
    // reply.
    row.gid = reply.ReadInteger();
    row.param = reply.ReadText();
    row.time = reply.ReadInteger();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::map<uint32_t, int32_t> FreshRequests(const std::vector<DownloadRequestRow>& rows, int64_t now,
                                          int64_t freshSeconds,
                                          const std::function<void(const DownloadRequestRow&)>& onStale) {
  std::map<uint32_t, int32_t> out;
  for (const auto& row : rows) {
    // With now 1000 and freshSeconds 60, time 940 is kept and 939 dropped; 1005 gives -5 and is
    // kept.
    if (now - int64_t(row.time) <= freshSeconds) {
      out[row.gid] = parseCInt32(WideToUtf8(row.param));
    } else if (onStale) {
      onStale(row);
    }
  }
  return out;
}

char16_t RequestDisk(int32_t param, std::string_view gameDisks) {
  auto upper = [](int32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  // Example: 100 ('d') becomes 68 ('D') and matches either case in gameDisks.
  const int32_t letter = upper(param);
  if (letter < 'A' || letter > 'Z') return 0;
  for (char c : gameDisks)
    if (upper(static_cast<unsigned char>(c)) == letter) return char16_t(letter);
  return 0;
}

}  // namespace kestrix
