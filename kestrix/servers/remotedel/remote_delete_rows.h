// The deletion requests of tTemp2 (gid, flag) as the game-menu server answers its select, and the
// texts of the statements that read and clear them.
//
// Contract:
//  - RemoteDeleteReadSql(offset): "select gid,flag from tTemp2 where gid >= 4000 and gid <= 20000
//    order by gid asc limit 200 offset <offset>;". RemoteDeleteRowSql(gid): "delete from tTemp2
//    where gid = <gid>".
//  - ReadRemoteDeleteRows(reply, length, requests): reads one reply package of the select. The
//    column count is returned in `columns`; when it is not 2 nothing is read. Otherwise every row
//    is read as (gid, flag); a gid inside 4,000..20,000 sets requests[gid] = flag (a later row of a
//    gid replaces the flag), a gid outside is counted in `ignored` and left alone (the range is
//    only the peer's WHERE clause, which an unchecked peer need not keep), so the map never
//    holds more than 16,001 entries. `rows` is the reply's row count. A reply shorter than its
//    counts throws the package reader's std::out_of_range ("packageex out of range") after the
//    rows read so far went into `requests`. Nothing is sized by the peer's counts.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kestrix {

inline constexpr const char* kRemoteDeleteTable = "tTemp2";
inline constexpr uint32_t kRemoteDeleteGidMin = 4000;
inline constexpr uint32_t kRemoteDeleteGidMax = 20000;
inline constexpr uint32_t kRemoteDeletePageRows = 200;
// Enough pages for every gid of the range: 16,001 / 200, rounded up.
inline constexpr uint32_t kRemoteDeleteMaxPages = 81;
inline constexpr size_t kRemoteDeleteMaxRequests = kRemoteDeleteGidMax - kRemoteDeleteGidMin + 1;

// gid -> flag (0: keep the game's folder; any other value: delete it too).
using RemoteDeleteRequests = std::map<uint32_t, uint32_t>;

std::u16string RemoteDeleteReadSql(uint32_t offset);
std::string RemoteDeleteRowSql(uint32_t gid);

struct RemoteDeletePage {
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t ignored = 0;
};

RemoteDeletePage ReadRemoteDeleteRows(const uint8_t* reply, size_t length, RemoteDeleteRequests& requests);

}  // namespace kestrix
