// The game folder lookup in the catalogue.
#include "kestrix/download/task/game_config_path.h"

#include <gtest/gtest.h>

#include "kestrix/common/tests/log_capture.h"

// A second game, 9001, is in the catalogue so that the error line has to report its size, 2, and
// not just the one game looked up.
TEST(GameConfigPath, FoundGivesTheFolderMissingNamesIdAndCatalogueSize) {
  kestrix::CatalogSync sync;
  {
    // The catalogue is filled under its lock, which the inner scope releases before the lookup
    // runs.
    std::lock_guard<std::recursive_mutex> lock(sync.catalogueLock());
    sync.catalogue()[8006].gid = 8006;
    sync.catalogue()[8006].gpath = u"网络游戏\\英雄联盟";
    sync.catalogue()[9001].gid = 9001;
  }
  LogCapture log;
  std::u16string path = u"unchanged";
  ASSERT_TRUE(kcore::LookupGameConfigPath(sync, 8006, path));
  EXPECT_EQ(path, u"网络游戏\\英雄联盟");

  path = u"unchanged";
  EXPECT_FALSE(kcore::LookupGameConfigPath(sync, 12, path));
  EXPECT_EQ(path, u"unchanged");
  EXPECT_TRUE(log.has("error 12不在游戏库中(游戏数=2)，获取配置路径失败")) << log.text();
}
