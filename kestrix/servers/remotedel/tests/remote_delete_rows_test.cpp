// The tTemp2 reply reader over hand-made reply packages: the counts, the local gid range, the
// column check and a reply shorter than its counts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "kestrix/common/net/pkg_header.h"
#include "kestrix/servers/remotedel/remote_delete_rows.h"
#include "platform/little_endian.h"

namespace {

using kestrix::RemoteDeleteRequests;

// A reply package: header, u32 rows, u32 columns, then the given u32 cells (as many as given).
std::vector<uint8_t> Reply(uint32_t rows, uint32_t columns, const std::vector<uint32_t>& cells) {
  std::vector<uint8_t> p(kestrix::kPkgHeaderSize + 8 + 4 * cells.size());
  platform::storeU32(p.data() + kestrix::kPkgOffLength, uint32_t(p.size()));
  platform::storeU32(p.data() + 40, rows);
  platform::storeU32(p.data() + 44, columns);
  for (size_t i = 0; i < cells.size(); ++i) platform::storeU32(p.data() + 48 + 4 * i, cells[i]);
  return p;
}

TEST(remote_delete_rows, RowsInsideTheRangeAreTakenALaterRowOfAGidWins) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    RemoteDeleteRequests want;
    uint32_t ignored;
    uint32_t columns;
  } cases[] = {
      {"range ends", Reply(4, 2, {3999, 1, 4000, 1, 20000, 0, 20001, 1}), {{4000, 1}, {20000, 0}}, 2, 2},
      {"repeated gid", Reply(2, 2, {5000, 0, 5000, 7}), {{5000, 7}}, 0, 2},
      {"three columns", Reply(1, 3, {5000, 1, 0}), {}, 0, 3},
      {"no rows", Reply(0, 2, {}), {}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteDeleteRequests got;
    const auto page = kestrix::ReadRemoteDeleteRows(c.reply.data(), c.reply.size(), got);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(page.ignored, c.ignored);
    EXPECT_EQ(page.columns, c.columns);
  }
}

TEST(remote_delete_rows, AShortReplyThrowsKeepingTheRowsReadBefore) {
  for (const auto& reply : {Reply(200, 2, {4001, 1, 4002}), Reply(0xFFFFFFFF, 2, {4001, 1})}) {
    RemoteDeleteRequests got;
    EXPECT_THROW(kestrix::ReadRemoteDeleteRows(reply.data(), reply.size(), got), std::out_of_range);
    EXPECT_EQ(got, (RemoteDeleteRequests{{4001, 1}}));
  }
  const std::vector<uint8_t> header = Reply(0, 0, {});
  RemoteDeleteRequests got;
  EXPECT_THROW(kestrix::ReadRemoteDeleteRows(header.data(), kestrix::kPkgHeaderSize + 4, got), std::out_of_range);
}

}  // namespace
