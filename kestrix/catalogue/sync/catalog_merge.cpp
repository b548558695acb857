#include "kestrix/catalogue/sync/catalog_merge.h"

#include <set>

#include <fmt/format.h>

#include "kestrix/catalogue/records/game_row.h"
#include "kestrix/common/log.h"
#include "kestrix/common/sql_text.h"
#include "kestrix/common/wide_text.h"

namespace kestrix {

namespace {

constexpr uint32_t kUpdatePackageGid = 8049;
constexpr uint32_t kFollowerGid = 8220;
constexpr uint32_t kLeaderGid = 8007;

// A text value ready for the inside of a quoted literal of a UTF-8 statement.
std::string quoted(const std::u16string& text) { return WideToUtf8(EscapeSqlText(text)); }

// Commits the merge's transaction when the merge is left, however it is left.
class TransactionCommit {
 public:
  explicit TransactionCommit(LocalGameDb& db) : db_(db) {}
  ~TransactionCommit() {
    if (db_.Execute("COMMIT TRANSACTION") < 0) {
      kxlog()->error("commit of the catalogue merge failed, rolled back");
      db_.Execute("ROLLBACK TRANSACTION");
    }
  }
  TransactionCommit(const TransactionCommit&) = delete;
  TransactionCommit& operator=(const TransactionCommit&) = delete;

 private:
  LocalGameDb& db_;
};

}  // namespace

std::string MergeInsertStatement(const CatalogGame& g) {
  const std::string progress = quoted(g.gprogress);
  return fmt::format(
      "INSERT INTO tGameList (gid,gsize,autoupdate,gname,galias,gsvrpath,gclipath,grungame,"
      "idcver,svrver,idcuptime,gupdatetime,gmemo,gprogress,gprogress2,torrent,gconfig,idcclick,idcdate)"
      " VALUES ({},{},{},'{}','{}','{}','{}','{}',{},{},{},'{}','{}','{}','{}','{}','{}',{},{});",
      g.gid, g.gsize, 0u, quoted(g.gname), quoted(g.galias), "", "", quoted(g.grungame), g.idcver, 0u,
      g.idcuptime, 0u, quoted(g.gmemo), progress, progress, quoted(g.torrent), quoted(g.gconfig), g.idcclick,
      g.idcdate);
}

std::string MergeUpdateStatement(const CatalogGame& g) {
  const std::string progress = quoted(g.gprogress);
  return fmt::format(
      "UPDATE tGameList SET gname='{}',galias='{}',grungame='{}',gmemo='{}',gsize={},idcver={}"
      ",idcuptime={},gprogress='{}',gprogress2='{}',torrent='{}',gconfig='{}',idcclick={},idcdate={} WHERE GID={}",
      quoted(g.gname), quoted(g.galias), quoted(g.grungame), quoted(g.gmemo), g.gsize, g.idcver, g.idcuptime,
      progress, progress, quoted(g.torrent), quoted(g.gconfig), g.idcclick, g.idcdate, g.gid);
}

int MergeCatalogue(LocalGameDb& db, const CatalogueMap& catalogue, const std::function<bool()>& quitRequested) {
  int failures = 0;
  db.Execute("BEGIN TRANSACTION");
  TransactionCommit commit(db);
  for (const auto& [gid, game] : catalogue) {
    if (quitRequested()) {
      kxlog()->warn("wait exits.");
      break;
    }
    if (game.idcdelete == 1) continue;  // withdrawn: the removal's work
    const int count = db.QueryInt(fmt::format("SELECT COUNT(1) FROM tgamelist WHERE gid={};", gid));
    const std::string sql = count < 1 ? MergeInsertStatement(game) : MergeUpdateStatement(game);
    if (db.Execute(sql) < 0) {
      kxlog()->error("flush game error: {}", gid);
      ++failures;
    }
  }
  db.Execute("UPDATE tGameList SET status=3 WHERE status=1 AND idcver<>svrver;");
  return failures;
}

void MarkSpecialGamesForUpdate(LocalGameDb& db) {
  std::set<uint32_t> ids{kUpdatePackageGid};
  if (db.QueryInt(fmt::format("SELECT COUNT(*) FROM tGameList WHERE gid={} AND status NOT IN(0,4);", kLeaderGid)) > 0) {
    ids.insert(kFollowerGid);
  }
  db.Execute("UPDATE tGameList SET status=3 WHERE status IN(0,4) AND gid IN(" + JoinIds(ids) + ")");
}

}  // namespace kestrix
