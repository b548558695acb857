/*
 * Formats one game row, or its ids, into the SQL texts that CDBmgr::WriteGame sends. Both value()
 * overloads lead each text through the escaping, and the builders add the quotes around it, so a
 * new text column needs both.
 */
#include "kestrix/servers/r7625/r7625_sql.h"

#include <fmt/format.h>

#include "kestrix/common/sql_text.h"
#include "platform/text.h"

namespace kestrix {

namespace {
std::string value(const std::u16string& text) { return platform::utf16ToUtf8(EscapeSqlText(text)); }
std::string value(const char16_t (&field)[kDbFormatTextChars]) { return value(DbFormatText(field)); }
}  // namespace

std::string BuildClassQuery() { return fmt::format("SELECT * FROM tClass WHERE CID='{}';", kPreferredClassId); }

std::string BuildGameQuery(uint32_t gid) { return fmt::format("SELECT gid FROM tgamelist WHERE gid={};", gid); }

std::string BuildGameInsert(const dbformat& g) {
  // The service's parser takes the two spaces before VALUES as written.
  return fmt::format(
      "INSERT INTO tGameList(GID,CID,gname,grungame,gsvrpath,gclipath,gmemo,gsize,idcver,svrver,gupdatetime,"
      "idcuptime,gfirstdowntime,idcdate,status,idcclick)  VALUES({},'{}','{}','{}','{}','{}','{}',{},{},{},{},{},{},{},"
      "1,{});",
      g.gid, value(g.CID), value(g.gname), value(g.grungame), value(g.gsvrpath), value(g.gclipath), value(g.gmemo),
      g.gsize, g.idcver, g.svrver, g.gupdatetime, g.idcuptime, g.gfirstdowntime, g.idcdate, g.idcclick);
}

// CID is not among the columns, so an existing game keeps the class it was inserted with, even
// when WriteGame put another id into the row.
std::string BuildGameUpdate(const dbformat& g) {
  return fmt::format(
             "UPDATE tGameList SET gname='{}',grungame='{}',gsvrpath='{}',gclipath='{}',gmemo='{}',gsize={},"
             "idcclick={},",
             value(g.gname), value(g.grungame), value(g.gsvrpath), value(g.gclipath), value(g.gmemo), g.gsize,
             g.idcclick) +
         fmt::format(
             "idcver={},svrver={},gfirstdowntime={},gupdatetime={},idcuptime={},idcdate={},status=1 WHERE gid={};",
             g.idcver, g.svrver, g.gfirstdowntime, g.gupdatetime, g.idcuptime, g.idcdate, g.gid);
}

// The area id is text: A'2 is written as 'A''2'.
std::string BuildRunTypeInsert(uint32_t gid, const std::u16string& area) {
  return fmt::format("INSERT INTO tRunType(GID,AID,runtype) VALUES({},'{}','1')", gid, value(area));
}

std::optional<std::u16string> GameIconPath(const dbformat& row) {
  std::u16string path = DbFormatText(row.gsvrpath) + platform::utf8ToUtf16(fmt::format("{}.ico", row.gid));
  // A path of 259 units passes, one of 260 gives nullopt.
  if (path.size() > kMaxIconPathUnits) return std::nullopt;
  return path;
}

}  // namespace kestrix
