// The filter and the registration statements without the dialog: the exact SQL texts (a quote
// in a folder name stays inside its literal), and what a closed database keeps.
#include <gtest/gtest.h>

#include <mutex>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/ui/batchadd/game_import.h"
#include "kestrix/ui/batchadd/torrent_match.h"
#include "platform/tests/test_dir.h"

namespace {

using kestrix::ImportRow;

TEST(batch_add_sql, StatementTexts) {
  const ImportRow row{1, 8006, 5, 1700000000, u"Game", u"D:\\it's\\"};
  EXPECT_EQ(kestrix::ImportSql(row, 1800000000),
            "UPDATE tGameList SET svrver=1700000000, gsvrpath='D:\\it''s\\', gupdatetime=1800000000, status=1 "
            "WHERE GID=8006");
  EXPECT_EQ(kestrix::KnownGameCountSql(8006), "SELECT COUNT(1) FROM tgamelist WHERE gid=8006 AND gsvrpath<>'';");
}

// A closed database answers -1 to the count: the rows stay, unless the catalogue lacks or
// withdraws the game; nothing is registered.
TEST(batch_add_sql, ClosedDatabaseKeepsRowsAndRegistersNothing) {
  platform_test::TestDir dir;
  kestrix::CatalogSync catalogue;
  {
    std::lock_guard<std::recursive_mutex> lock(catalogue.catalogueLock());
    catalogue.catalogue()[8101].gid = 8101;
    catalogue.catalogue()[8103].gid = 8103;
    catalogue.catalogue()[8103].idcdelete = 1;
  }
  LocalGameDb closed(LocalGameDbSettings{dir.path(), {}, {}});
  kestrix::ImportRows rows{{1, 8101, 1, 1, u"A", u"D:\\a\\"}, {1, 8102, 1, 1, u"B", u"D:\\b\\"},
                           {1, 8103, 1, 1, u"C", u"D:\\c\\"}};
  kestrix::DropKnownGames(rows, catalogue, closed);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].gameId, 8101u);
  EXPECT_TRUE(kestrix::ImportRowsIntoDb(rows, catalogue, closed, 1).empty());
}

}  // namespace
