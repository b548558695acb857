/*
 * Runs the local merge steps on a real CatalogSync and a test database. The catalogue holds one
 * game to keep and one withdrawn. Merging adds the first to the table, and removal then takes out
 * the second's row and folder and sends a notice. Stopping the sync beforehand must leave the
 * table empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "kestrix/catalogue/db/tests/game_db_fixture.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/catalogue/sync/local_catalog_merger.h"
#include "kestrix/common/tests/log_capture.h"

namespace fs = std::filesystem;

namespace {

// Reports each task as stopped, so no removal is held back.
struct AllTasksStop : kestrix::ITaskDeleter {
  bool DeleteTask(uint32_t) override { return true; }
};
struct Notices : kestrix::IRemovalNotifier {
  int NotifyRemoveGame(uint32_t gid, uint8_t) override {
    gids.push_back(gid);
    return 0;
  }
  std::vector<uint32_t> gids;
};

// The merge steps as the catalogue sync calls them, on the sync's own catalogue and quit event.
class LocalCatalogMergerTest : public GameDbTest {
 protected:
  void SetUp() override {
    GameDbTest::SetUp();
    fs::create_directories(fs::path(dir.path()) / "d" / "g" / "2");
    platform_test::writeFile(dir.path() + "/d/g/2/a.txt", "x");
    kestrix::CatalogGame kept, gone;
    kept.gid = 1;
    kept.gname = u"kept";
    gone.gid = 2;
    // Withdrawn with deletetype 2, which asks for the folder to go as well as the row.
    gone.idcdelete = 1;
    gone.deletetype = 2;
    sync.catalogue() = {{1, kept}, {2, gone}};
  }
  kestrix::CatalogSync sync;
  std::shared_ptr<Notices> notices = std::make_shared<Notices>();
  // The drive map is built when the merger asks for it, with D: pointing into the test directory.
  kestrix::LocalCatalogMerger merger{db, std::make_shared<AllTasksStop>(), notices, [this] {
                                       platform::DriveMap drives;
                                       drives.set('D', dir.path() + "/d");
                                       return drives;
                                     }};
};

TEST_F(LocalCatalogMergerTest, MergesMarksAndRemovesThroughTheSync) {
  // Gives the withdrawn game a row and an install path; without the row there would be nothing to
  // remove.
  seed(2, 1, 0, "D:\\g\\2\\");
  EXPECT_EQ(merger.MergeCatalogue(sync), 0);
  merger.MarkSpecialGamesForUpdate();
  merger.RemoveWithdrawnGames(sync);
  EXPECT_EQ(column("SELECT gid||':'||gname FROM tGameList ORDER BY gid"), "1:kept");
  EXPECT_EQ(notices->gids, std::vector<uint32_t>{2});
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "d" / "g" / "2"));
}

TEST_F(LocalCatalogMergerTest, TheSyncsQuitStopsTheMerge) {
  sync.Stop();
  LogCapture log;
  // A stopped merge also returns 0, so only the log line and the empty table tell it from a
  // completed one.
  EXPECT_EQ(merger.MergeCatalogue(sync), 0);
  EXPECT_TRUE(log.has("warning wait exits."));
  EXPECT_EQ(column("SELECT COUNT(*) FROM tGameList"), "0");
}

}  // namespace
