/*
 * Builds the paged select and the delete for one gid, and turns a select's reply into entries of
 * the caller's map, counting the rows it leaves out.
 */
#include "kestrix/servers/remotedel/remote_delete_rows.h"

#include <fmt/format.h>

#include "kestrix/common/net/query_reply.h"
#include "kestrix/common/wide_text.h"

namespace kestrix {

std::u16string RemoteDeleteReadSql(uint32_t offset) {
  return Utf8ToWide(fmt::format("select gid,flag from {} where gid >= {} and gid <= {} order by gid asc limit {} offset {};",
                                kRemoteDeleteTable, kRemoteDeleteGidMin, kRemoteDeleteGidMax,
                                int(kRemoteDeletePageRows), offset));
}

std::string RemoteDeleteRowSql(uint32_t gid) { return fmt::format("delete from {} where gid = {}", kRemoteDeleteTable, gid); }

RemoteDeletePage ReadRemoteDeleteRows(const uint8_t* reply, size_t length, RemoteDeleteRequests& requests) {
  QueryReply query(reply, length);
  RemoteDeletePage page;
  page.rows = query.rows();
  page.columns = query.columns();
  // Cells are read in pairs, so with three columns the third cell would be taken for the next
  // row's gid.
  if (page.columns != 2) return page;
  for (uint32_t i = 0; i < page.rows; ++i) {
    const uint32_t gid = query.ReadInteger();
    const uint32_t flag = query.ReadInteger();
    // Tested after both cells are read, so skipping a row leaves the reader at the next gid.
    if (gid < kRemoteDeleteGidMin || gid > kRemoteDeleteGidMax) {
      ++page.ignored;
      continue;
    }
    requests[gid] = flag;
  }
  return page;
}

}  // namespace kestrix
