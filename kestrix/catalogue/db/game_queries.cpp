// The game queries of LocalGameDb: SQL texts and row-to-record conversion.
#include <atomic>
#include <exception>
#include <optional>
#include <string_view>
#include <typeinfo>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/records/game_row.h"
#include "kestrix/common/log.h"
#include "kestrix/common/wide_text.h"
#include "platform/text.h"

namespace {

using Rows = std::vector<std::shared_ptr<DbRow>>;

// Ends before the FROM clause so that a caller can append further columns, as GetLocalGames does
// with cleardir.
constexpr const char* kLocalGameColumns =
    "SELECT gid,gname,status,gsize,gfirstdowntime,gupdatetime,gsvrpath,grungame,galias,idcclick";

// The columns every list of games reads.
LocalGameRecord gameOf(const DbRow& row) {
  // Each query that feeds this function must select all the columns read here, since a missing one
  // fails the conversion.
  LocalGameRecord r;
  // RowInt gives a signed int, and the cast brings the upper half of the range back: a stored
  // 4294967295 reads as -1 and becomes 4294967295 again.
  r.gid = static_cast<uint32_t>(RowInt(row, "gid"));
  r.gname = RowText(row, "gname");
  r.status = static_cast<uint32_t>(RowInt(row, "status"));
  r.gsize = static_cast<uint32_t>(RowInt(row, "gsize"));
  r.gfirstdowntime = static_cast<uint32_t>(RowInt(row, "gfirstdowntime"));
  r.gupdatetime = static_cast<uint32_t>(RowInt(row, "gupdatetime"));
  r.gsvrpath = RowText(row, "gsvrpath");
  r.grungame = RowText(row, "grungame");
  return r;
}

// A game of the lists of kLocalGameColumns.
LocalGameRecord localGameOf(const DbRow& row) {
  LocalGameRecord r = gameOf(row);
  r.galias = RowText(row, "galias");
  // The integer is kept as decimal text, so a 0 or a NULL in the column gives "0" and not an empty
  // string.
  r.idcclickText = Utf8ToWide(fmt::format("{}", RowInt(row, "idcclick")));
  // No column feeds this field; the digit is appended to whatever a new record starts with.
  r.serverClickText.push_back(u'0');
  return r;
}

// The task queries read their rows in place: a queue of thousands of games would otherwise pay a
// map of values per row. The cursor's column i is kTaskInfoColumns[i].
enum TaskInfoColumn : size_t { kTiGid, kTiName, kTiPath, kTiVer, kTiSize, kTiStatus, kTiFirst, kTiUpdate, kTiTorrent, kTiClick };
// The order must match TaskInfoColumn: kTiVer is 3, so entry 3 must be idcver. ForEachRow finds
// the columns by name, so the SELECT below may list them in another order, but it must contain
// each of them or no row is handed over.
const std::vector<std::string> kTaskInfoColumns = {"gid",    "gname",          "gsvrpath",    "idcver",  "gsize",
                                                   "status", "gfirstdowntime", "gupdatetime", "torrent", "idcclick"};
constexpr const char* kTaskInfoSelect =
    "SELECT gid,gname,gsvrpath,idcver,gsize,status,gfirstdowntime,gupdatetime,torrent,idcclick FROM tGameList ";

// A column of another kind than asked fails the query, as RowInt and RowText do.
int cursorInt(const LocalGameDb::RowCursor& row, size_t column) {
  const std::optional<int> v = row.Int(column);
  // ForEachRow catches only CppSQLite3Exception, so this one ends the walk, passes through and
  // reaches the handler of the calling query, which logs it and returns false.
  if (!v) throw std::bad_cast();
  return *v;
}

std::u16string cursorText(const LocalGameDb::RowCursor& row, size_t column) {
  const std::optional<std::string_view> v = row.Text(column);
  if (!v) throw std::bad_cast();
  // The view borrows the text of the current row, so it is converted into a string of its own
  // before the cursor moves on.
  return platform::utf8ToUtf16(*v);
}

// Copies everything out of the cursor, because neither the cursor nor its views may be used after
// onRow returns. The gid is not filled in here; GetGameTaskInfos reads it separately as the map
// key.
GameTaskInfo taskInfoOf(const LocalGameDb::RowCursor& row) {
  GameTaskInfo info;
  info.gname = cursorText(row, kTiName);
  info.gsvrpath = cursorText(row, kTiPath);
  info.idcver = cursorInt(row, kTiVer);
  info.gsize = cursorInt(row, kTiSize);
  info.status = cursorInt(row, kTiStatus);
  info.gfirstdowntime = cursorInt(row, kTiFirst);
  info.gupdatetime = cursorInt(row, kTiUpdate);
  info.torrent = cursorText(row, kTiTorrent);
  info.idcclick = cursorInt(row, kTiClick);
  return info;
}

// Texts longer than a field are cut; said once per run, since long torrent strings are common.
void copyField(char16_t (&field)[kDbFormatTextChars], const DbRow& row, const char* name, uint32_t gid) {
  static std::atomic<bool> told{false};
  // The copy stands first in the condition, so it also runs after the warning has been given. The
  // exchange is reached only for a cut text and lets one of several competing threads log; the
  // flag is shared by all fields and games.
  if (!CopyDbFormatText(field, RowText(row, name)) && !told.exchange(true))
    kxlog()->warn("game {}: {} longer than {} characters, cut (said once)", gid, name, kDbFormatTextChars - 1);
}

}  // namespace

bool LocalGameDb::GetActiveGameIds(std::vector<std::pair<uint32_t, uint32_t>>& out) {
  out.clear();
  try {
    Rows rows;
    if (Query("SELECT [GID] FROM [tGameList] WHERE [status] IN (2,3,5)", rows) == -1) return false;
    for (const auto& row : rows) {
      // Query stores column names in lower case, so [GID] is found as "gid". A row whose gid is
      // not an int is skipped here, whereas RowInt would fail the whole query.
      const auto it = row->find("gid");
      if (it != row->end() && it->second.Is<int>()) out.emplace_back(static_cast<uint32_t>(it->second.Cast<int>()), 1);
    }
    return true;
  } catch (...) {
    kxlog()->error("p2pgetallgame exception");
    return false;
  }
}

bool LocalGameDb::GetGameTaskInfos(std::set<uint32_t> ids, std::map<uint32_t, GameTaskInfo>& out) {
  try {
    const std::string sql = fmt::format("{}WHERE gid in ({});", kTaskInfoSelect, JoinIds(ids));
    // An empty result (0) and a failed statement (-1) both miss the "> 0" test, so the return
    // value does not tell them apart.
    return ForEachRow(sql, kTaskInfoColumns, [&out](const RowCursor& row) {
             out.emplace(static_cast<uint32_t>(cursorInt(row, kTiGid)), taskInfoOf(row));
             return true;
           }) > 0;
  } catch (const std::exception& e) {
    kxlog()->warn("{}", e.what());
    return false;
  }
}

bool LocalGameDb::GetGameTaskInfo(GameTaskInfo& info, uint32_t gid) {
  try {
    // The row goes into a record of its own first, so a conversion error or a failing step cannot
    // leave the caller's info half changed.
    std::optional<GameTaskInfo> found;
    const int rows = ForEachRow(fmt::format("{}WHERE gid={};", kTaskInfoSelect, gid), kTaskInfoColumns,
                                [&found](const RowCursor& row) {
                                  found = taskInfoOf(row);
                                  return true;
                                });
    // GID is the primary key in kCreateTable, so one row is the normal result; 0 means that there
    // is no such game and -1 that the statement failed.
    if (rows != 1 || !found) return false;
    // The fields the query does not read keep the caller's values.
    info.gname = std::move(found->gname);
    info.gsvrpath = std::move(found->gsvrpath);
    info.idcver = found->idcver;
    info.gsize = found->gsize;
    info.status = found->status;
    info.gfirstdowntime = found->gfirstdowntime;
    info.gupdatetime = found->gupdatetime;
    info.torrent = std::move(found->torrent);
    info.idcclick = found->idcclick;
    return true;
  } catch (const std::exception& e) {
    kxlog()->warn("{}", e.what());
    return false;
  }
}

bool LocalGameDb::GetLocalGamesById(std::set<uint32_t> ids, std::vector<LocalGameRecord>& out) {
  try {
    std::string list;
    // The first id brings the opening bracket and later ones a comma: 5 and 9 give "(5,9", closed
    // below. With no ids only ")" is left, which SQLite rejects as a syntax error.
    for (uint32_t id : ids) list += (list.empty() ? "(" : ",") + std::to_string(id);
    list += ")";
    Rows rows;
    // In SQL a comparison with NULL is not true, so gsvrpath<>'' drops games whose folder is NULL
    // as well as those with an empty one.
    if (Query(fmt::format("{} FROM tGameList WHERE gsvrpath<>'' and gid in {}", kLocalGameColumns, list), rows) == -1)
      return false;
    for (const auto& row : rows) out.push_back(localGameOf(*row));
    return true;
  } catch (const std::exception& e) {
    kxlog()->warn("{}", e.what());
    return false;
  }
}

bool LocalGameDb::GetLocalGames(std::vector<LocalGameRecord>& out, bool withDeleting) {
  try {
    const uint32_t notDownloaded = 0, deleting = 7;
    // The second branch lets a game with status 7 in whatever its svrver and folder are, for
    // instance after ResetGamesInDb has set both to 0 and ''.
    const std::string sql =
        withDeleting ? fmt::format("{},cleardir FROM tGameList WHERE (svrver > 0 and gsvrpath<>'' and status != {}) "
                                   "or status = {}",
                                   kLocalGameColumns, notDownloaded, deleting)
                     : fmt::format("{},cleardir FROM tGameList WHERE svrver > 0 and gsvrpath<>'' and status != {}",
                                   kLocalGameColumns, notDownloaded);
    Rows rows;
    if (Query(sql, rows) == -1) return false;
    for (const auto& row : rows) {
      LocalGameRecord r = localGameOf(*row);
      r.cleardir = RowInt(*row, "cleardir") != 0;
      out.push_back(std::move(r));
    }
    return true;
  } catch (const std::exception& e) {
    kxlog()->warn("{}", e.what());
    return false;
  }
}

bool LocalGameDb::GetGameIdsByStatus(std::vector<uint32_t>& out, const std::vector<uint32_t>& statuses) {
  try {
    Rows rows;
    if (Query(fmt::format("SELECT [gid] FROM [tGameList] WHERE status in ({});", JoinIds(statuses)), rows) == -1)
      return false;
    for (const auto& row : rows) out.push_back(static_cast<uint32_t>(RowInt(*row, "gid")));
    return true;
  } catch (const std::exception& e) {
    kxlog()->warn("{}", e.what());
    return false;
  }
}

bool LocalGameDb::GetGamesByStatus(std::vector<LocalGameRecord>& out, const std::vector<uint32_t>& statuses) {
  try {
    Rows rows;
    // Names exactly the eight columns that gameOf reads; leaving one out would make the conversion
    // of the first row fail.
    const std::string sql = fmt::format(
        "SELECT [gid],[gname],[status],[gsize],[gfirstdowntime],[gupdatetime],[gsvrpath],[grungame] FROM [tGameList] "
        "WHERE status in ({});",
        JoinIds(statuses));
    if (Query(sql, rows) == -1) return false;
    for (const auto& row : rows) out.push_back(gameOf(*row));
    return true;
  } catch (const std::exception& e) {
    kxlog()->warn("{}", e.what());
    return false;
  }
}

void LocalGameDb::GetGameRecords(const std::set<uint32_t>& ids, std::vector<std::shared_ptr<dbformat>>& out) {
  out.clear();
  // An empty set costs no statement and leaves out empty.
  if (ids.empty()) return;
  try {
    Rows rows;
    // The result is not looked at: after an SQL error, which Query logs, rows holds only what was
    // read before it, and the loop converts that.
    Query("SELECT * FROM tGameList WHERE gid IN(" + JoinIds(ids) + ")", rows);
    for (const auto& rowPtr : rows) {
      const DbRow& row = *rowPtr;
      auto r = std::make_shared<dbformat>();
      // The gid is read before the texts because copyField names it in its warning. Fields are
      // fetched by name, since with SELECT * the column order differs between a new table and one
      // widened by ALTER TABLE.
      r->gid = static_cast<uint32_t>(RowInt(row, "gid"));
      r->gsize = static_cast<uint32_t>(RowInt(row, "gsize"));
      r->autoupdate = static_cast<uint32_t>(RowInt(row, "autoupdate"));
      r->status = static_cast<uint32_t>(RowInt(row, "status"));
      copyField(r->gname, row, "gname", r->gid);
      copyField(r->galias, row, "galias", r->gid);
      copyField(r->gsvrpath, row, "gsvrpath", r->gid);
      copyField(r->gclipath, row, "gclipath", r->gid);
      copyField(r->grungame, row, "grungame", r->gid);
      r->idcver = static_cast<uint32_t>(RowInt(row, "idcver"));
      r->svrver = static_cast<uint32_t>(RowInt(row, "svrver"));
      r->idcuptime = static_cast<uint32_t>(RowInt(row, "idcuptime"));
      r->gupdatetime = static_cast<uint32_t>(RowInt(row, "gupdatetime"));
      copyField(r->gmemo, row, "gmemo", r->gid);
      copyField(r->torrent, row, "torrent", r->gid);
      copyField(r->gprogress, row, "gprogress", r->gid);
      copyField(r->gconfig, row, "gconfig", r->gid);
      r->gfirstdowntime = static_cast<uint32_t>(RowInt(row, "gfirstdowntime"));
      // Added only once every column has been converted, so a failing row ends the loop without
      // leaving a half-filled record in out.
      out.push_back(std::move(r));
    }
  } catch (const std::exception& e) {
    kxlog()->warn("{}", e.what());
  }
}
