// A fresh local game database in a temporary folder, with helpers to seed rows and read
// columns back as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "platform/tests/test_dir.h"

class GameDbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(db.Open(), 0); }

  // The first column of every row, "|"-joined ("" for a NULL or an empty text).
  std::string column(const std::string& sql) {
    std::vector<std::shared_ptr<DbRow>> rows;
    std::vector<std::string> columns;
    EXPECT_GE(db.Query(sql, rows, &columns), 0) << sql;
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
      const util::Any& v = rows[i]->at(columns.at(0));
      if (i > 0) out += '|';
      if (v.Is<int>()) out += std::to_string(v.Cast<int>());
      if (v.Is<std::string>()) out += v.Cast<std::string>();
    }
    return out;
  }

  void seed(uint32_t gid, int status, uint32_t svrver = 0, const std::string& gsvrpath = "") {
    ASSERT_EQ(db.Execute(fmt::format("INSERT INTO tGameList (gid,gname,status,svrver,idcver,gsvrpath,gclipath,"
                                     "autoupdate,gupdatetime) VALUES ({},'seeded',{},{},{},'{}','C:\\c',1,77);",
                                     gid, status, svrver, svrver, gsvrpath)),
              1);
  }

  platform_test::TestDir dir;
  LocalGameDb db{LocalGameDbSettings{dir.path(), dir.file("no-legacy"), ""}};
};
