#include "kestrix/catalogue/sync/catalog_merge.h"

#include <sqlite3.h>

#include <algorithm>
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

// After these errors SQLite may already have rolled the whole transaction back, or holds one
// that must not be committed: whatever the merge wrote since BEGIN is then in doubt.
bool endsTheTransaction(int sqliteCode) {
  switch (sqliteCode & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_BUSY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// The merge's transaction. It is committed when the merge is left by an exception too; a merge
// that met an error ending the transaction rolls it back whole instead.
class MergeTransaction {
 public:
  explicit MergeTransaction(LocalGameDb& db) : db_(db) {}
  ~MergeTransaction() {
    if (open_) commit();
  }
  MergeTransaction(const MergeTransaction&) = delete;
  MergeTransaction& operator=(const MergeTransaction&) = delete;

  bool begin() {
    int code = 0;
    if (db_.Execute("BEGIN TRANSACTION", &code) < 0) {
      kxlog()->error("catalogue merge not started: no transaction ({}); the game table is unchanged", code);
      return false;
    }
    open_ = true;
    return true;
  }

  // Whether the failed statement (its SQLite code) leaves the transaction unusable.
  bool lost(int sqliteCode) { return endsTheTransaction(sqliteCode) || !db_.InTransaction(); }

  bool commit() {
    open_ = false;
    int code = 0;
    if (db_.Execute("COMMIT TRANSACTION", &code) >= 0) return true;
    rollBack(fmt::format("commit of the catalogue merge failed ({})", code));
    return false;
  }

  void rollBack(const std::string& why) {
    open_ = false;
    if (db_.InTransaction() && db_.Execute("ROLLBACK TRANSACTION") < 0) {
      kxlog()->error("{}; the rollback failed too, the game table is as SQLite left it", why);
      return;
    }
    kxlog()->error("{}; rolled back, the game table is unchanged", why);
  }

 private:
  LocalGameDb& db_;
  bool open_ = false;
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
  // When the transaction is lost no game goes in: every game of the merge counts as failed.
  int toWrite = 0;
  for (const auto& [gid, game] : catalogue) toWrite += game.idcdelete != 1;
  const int allFailed = std::max(toWrite, 1);

  MergeTransaction transaction(db);
  if (!transaction.begin()) return allFailed;
  int failures = 0;
  int code = 0;
  for (const auto& [gid, game] : catalogue) {
    if (quitRequested()) {
      kxlog()->warn("wait exits.");
      break;
    }
    if (game.idcdelete == 1) continue;  // withdrawn: the removal's work
    const int count = db.QueryInt(fmt::format("SELECT COUNT(1) FROM tgamelist WHERE gid={};", gid), &code);
    if (count < 0 && transaction.lost(code)) {
      transaction.rollBack(fmt::format("catalogue merge stopped at game {} ({})", gid, code));
      return allFailed;
    }
    const std::string sql = count < 1 ? MergeInsertStatement(game) : MergeUpdateStatement(game);
    if (db.Execute(sql, &code) < 0) {
      if (transaction.lost(code)) {
        transaction.rollBack(fmt::format("catalogue merge stopped at game {} ({})", gid, code));
        return allFailed;
      }
      kxlog()->error("flush game error: {}", gid);
      ++failures;
    }
  }
  if (db.Execute("UPDATE tGameList SET status=3 WHERE status=1 AND idcver<>svrver;", &code) < 0 &&
      transaction.lost(code)) {
    transaction.rollBack(fmt::format("catalogue merge stopped at the status update ({})", code));
    return allFailed;
  }
  return transaction.commit() ? failures : allFailed;
}

void MarkSpecialGamesForUpdate(LocalGameDb& db) {
  std::set<uint32_t> ids{kUpdatePackageGid};
  if (db.QueryInt(fmt::format("SELECT COUNT(*) FROM tGameList WHERE gid={} AND status NOT IN(0,4);", kLeaderGid)) > 0) {
    ids.insert(kFollowerGid);
  }
  db.Execute("UPDATE tGameList SET status=3 WHERE status IN(0,4) AND gid IN(" + JoinIds(ids) + ")");
}

}  // namespace kestrix
