// The status writers of LocalGameDb.
#include <exception>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_row.h"
#include "kestrix/catalogue/records/game_status_sink.h"
#include "kestrix/common/log.h"
#include "kestrix/common/sql_text.h"
#include "kestrix/common/wide_text.h"

// Builds one UPDATE from the parts that are given: gid 7, status 1, no path, svrver 12 and
// gupdatetime 0 become "UPDATE tGameList SET status=1,svrver=12 WHERE gid=7;".
bool LocalGameDb::UpdateGameStatus(uint32_t gid, int32_t status, const std::optional<std::u16string>& path,
                                   uint32_t svrver, int32_t gupdatetime) {
  std::string sql = fmt::format("UPDATE tGameList SET status={}", status);
  if (svrver != 0) sql += fmt::format(",svrver={}", svrver);
  if (gupdatetime > 0) sql += fmt::format(",gupdatetime={}", gupdatetime);
  // A path that is given but empty is still written and clears the folder; only nullopt leaves the
  // column alone.
  if (path) sql += fmt::format(",gsvrpath='{}'", WideToUtf8(EscapeSqlText(*path)));
  sql += fmt::format(" WHERE gid={};", gid);

  // A busy database fails a statement now and then; the next try usually goes through.
  int changed = -1;
  // Only -1, an SQL error, repeats the loop; 0, when no row matched, ends it and nothing is
  // posted.
  for (int attempt = 0; attempt < 3 && changed < 0; ++attempt) changed = Execute(sql);
  if (changed < 0) return false;
  // Execute has released the mutex by now, so the post does not run under it.
  if (changed > 0) PostGameStatusChanged(gid, static_cast<uint32_t>(status));
  return true;
}

bool LocalGameDb::RecomputeGameStatus(const std::set<uint32_t>& ids) {
  for (uint32_t gid : ids) {
    // The first matching branch wins. With a folder set, idcver 5 and svrver 4 give 3, and 5 and 5
    // give 1; svrver 0 with idcver 5 also gives 3, because the first branch is tested before the
    // one for 0.
    Execute(fmt::format(
        "update tGameList set status = (select case when (idcver != svrver and LENGTH(gsvrpath) > 0) then 3 "
        "when(idcver == svrver and LENGTH(gsvrpath) > 0) then 1 when(svrver = 0 or LENGTH(gsvrpath) = 0) then 0 "
        "else status end from tGameList where gid = {}) where gid = {}",
        gid, gid));
  }
  return true;
}

bool LocalGameDb::ResetGamesInDb(const std::set<uint32_t>& ids, uint32_t status, uint32_t cleardir, bool clearPath) {
  if (ids.empty()) return true;
  const std::string list = JoinIds(ids);
  if (clearPath)
    Execute(fmt::format("UPDATE tGameList SET status={},cleardir={},svrver={},gsvrpath='' WHERE gid IN({})", status,
                        cleardir, 0, list));
  else
    Execute(fmt::format("UPDATE tGameList SET status={},cleardir={},svrver={} WHERE gid IN({})", status, cleardir, 0,
                        list));
  if (status != 0) return true;
  try {
    // The rows are read back because a change count would not say which of the games now have
    // status 0.
    std::vector<std::shared_ptr<DbRow>> rows;
    Query(fmt::format("select GID from tGameList WHERE gid IN({}) and status = {}", list, 0), rows);
    std::set<uint32_t> reset;
    for (const auto& row : rows) reset.insert(static_cast<uint32_t>(RowInt(*row, "gid")));
    std::string done, failed;
    // A gid that is not in the table lands in failed too, since the SELECT cannot return it.
    for (uint32_t gid : ids) (reset.count(gid) ? done : failed) += fmt::format("{},", gid);
    // UTF-8 like every other line of the log: a log in one encoding stays readable.
    if (!done.empty())
      kxlog()->info("在DB中删除游戏成功,gids={:s}", done);
    else if (!failed.empty())
      kxlog()->info("在DB中删除游戏失败,gids={:s}", failed);
  } catch (const std::exception&) {
    kxlog()->error("query del game result err,gids={:s}", list);
  }
  return true;
}
