/*
 * Builds SQL statements as text from game records, without sending them. Text goes through
 * SqlValue, which escapes it for the single quotes in the templates, so a new text column has to
 * take the same way. The game statements fill one format string each, and its placeholders must
 * match the arguments in order. The click queries are instead assembled piece by piece, because
 * their length depends on the gids.
 */
#include "kestrix/servers/gamemgr/game_sql.h"

#include <fmt/format.h>

#include "kestrix/common/md5.h"
#include "kestrix/common/sql_text.h"
#include "kestrix/common/wide_text.h"
#include "platform/text.h"

namespace kestrix {

// Escapes while the text is still UTF-16 and converts afterwards; O'Brien becomes O''Brien. The
// result has no surrounding quotes.
std::string SqlValue(const std::u16string& text) { return platform::utf16ToUtf8(EscapeSqlText(text)); }

std::string SqlValue(const char16_t (&field)[kDbFormatTextChars]) { return SqlValue(DbFormatText(field)); }

std::string BuildGameUpsertSql(const dbformat& g) {
  // Each text appears twice in the upsert, in the insert part and in the update part, so it is
  // escaped once here.
  const std::string name = SqlValue(g.gname), path = SqlValue(g.gsvrpath), param = SqlValue(g.parameter),
                    run = SqlValue(g.grungame);
  // autoupdate is set to 0 for a new row only; the conflict branch leaves it out, so an existing
  // game keeps its setting.
  return fmt::format(
      "INSERT INTO tGameList (GID, gname, downpath, downver, gfirstdowntime, gupdatetime, gsize, gparameter, "
      "grungame, autoupdate) VALUES({},'{}','{}',{},{},{},{},'{}','{}',0) ON CONFLICT (GID) DO UPDATE SET "
      "gname='{}',downpath='{}',downver={},gfirstdowntime={},gupdatetime={}, gsize={},gparameter='{}',grungame='{}' "
      "WHERE gid={};",
      g.gid, name, path, g.svrver, g.gfirstdowntime, g.gupdatetime, g.gsize, param, run, name, path, g.svrver,
      g.gfirstdowntime, g.gupdatetime, g.gsize, param, run, g.gid);
}

std::string BuildGameInsertSql(const dbformat& g) {
  return fmt::format(
      "INSERT INTO tGameList (GID, gname, downpath, downver, gfirstdowntime, gupdatetime, gsize, gparameter, "
      "grungame, autoupdate) VALUES({},'{}','{}',{},{},{},{},'{}','{}',0);",
      g.gid, SqlValue(g.gname), SqlValue(g.gsvrpath), g.svrver, g.gfirstdowntime, g.gupdatetime, g.gsize,
      SqlValue(g.parameter), SqlValue(g.grungame));
}

std::string BuildGameUpdateSql(const dbformat& g) {
  return fmt::format(
      "UPDATE tGameList SET gname='{}',downpath='{}',downver={},gfirstdowntime={},gupdatetime={},gsize={},"
      "gparameter='{}',grungame='{}' WHERE gid={};",
      SqlValue(g.gname), SqlValue(g.gsvrpath), g.svrver, g.gfirstdowntime, g.gupdatetime, g.gsize,
      SqlValue(g.parameter), SqlValue(g.grungame), g.gid);
}

std::string BuildGameExtrasSql(const dbformat& g) {
  return fmt::format("UPDATE tGameList SET galias='{}',gprogress='{}',gconfig='{}' WHERE gid={};", SqlValue(g.galias),
                     SqlValue(g.gprogress), SqlValue(g.gconfig), g.gid);
}

std::string BuildDownPathSql(uint32_t gid, const std::u16string& path) {
  return fmt::format("UPDATE tGameList SET downpath='{}' WHERE gid={}", SqlValue(path), gid);
}

std::string LocalClickFlag(uint32_t gid, uint64_t t) {
  // For gid 123 and t 1700000000 the key is "1231700000000,01700000000", 25 characters or 50
  // bytes, of which the first 25 bytes are hashed.
  const std::u16string key = platform::utf8ToUtf16(fmt::format("{}{},{}{}", gid, t, 0u, t));
  // The manager keys the flag on half the key's bytes: as many bytes as the key has characters.
  char16_t hex[33];
  Md5Hex(key.data(), int32_t(key.size()), hex);
  return platform::utf16ToUtf8(std::u16string_view(hex, 32));
}

// "insert or ignore" keeps the existing row when the new one would break a uniqueness rule, so
// sending it again does no harm there.
std::string BuildLocalClickSql(uint32_t gid, uint64_t t) {
  return fmt::format("insert or ignore into tLocalClicks(GID,clicks,flag, updatetime) values({},'{}','{}',{})", gid,
                     fmt::format("{},{}", t, 0u), LocalClickFlag(gid, t), t);
}

std::vector<std::string> BuildSvrClickQueries(const std::list<uint32_t>& gids) {
  static constexpr std::string_view kStart = "select GID,svrclick2 from tGameList where GID in (";
  std::vector<std::string> out;
  std::string current;
  size_t inCurrent = 0;
  for (uint32_t gid : gids) {
    const std::string item = std::to_string(gid);
    // The item and its closing "," or ")" must fit.
    if (inCurrent > 0 && (current.size() + item.size() + 1 > kMaxStatementUnits || inCurrent == kMaxGidsPerStatement)) {
      // Overwrites the comma left by the last item, so closing adds no length.
      current.back() = ')';
      out.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before reuse.
      current.clear();
      inCurrent = 0;
    }
    if (inCurrent == 0) current = kStart;
    current += item;
    current += ',';
    ++inCurrent;
  }
  // Closes the last statement; with no gids nothing was begun and the result is empty.
  if (inCurrent > 0) {
    current.back() = ')';
    out.push_back(std::move(current));
  }
  return out;
}

}  // namespace kestrix
