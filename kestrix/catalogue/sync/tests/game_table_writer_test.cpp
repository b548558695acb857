/*
 * Drives a real GameTableWriter against a fake server on loopback and checks the bytes sent, the
 * log lines and what is recorded afterwards. A test fills the catalogue of a CatalogSync, calls
 * Write, then reads the packages back from the fake. The sync also holds the written catalogue, so
 * a second write on the same sync sends only the difference. Scripts set on the fake before a
 * write make it refuse, close or stay silent. A failed or interrupted run must leave both the
 * written catalogue and the writever entry untouched.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/catalogue/sync/game_table_writer.h"
#include "kestrix/common/tests/eventually.h"
#include "kestrix/common/tests/log_capture.h"
#include "platform/ini.h"
#include "platform/little_endian.h"
#include "platform/tests/test_dir.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/netns/private_network.h"

using kestrix::CatalogGame;
using kestrix::CatalogueMap;
using kestrix::GameTableStatement;

namespace {

// The fixture's fake listens on the port derived from this number. The length test adds 1 for its
// own servers, because the fixture's fake is still listening then.
constexpr uint16_t kGameTablePort = 12200;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The category given here comes out as p_type 123 in the statement. The expected SQL and the sum
// over the replayed table both depend on it.
CatalogGame game(uint32_t gid) {
  CatalogGame g;
  g.gid = gid;
  g.aid = 3;
  g.gname = u"n";
  g.gsize = 1000;
  g.idcdate = 1600000000;
  g.idcuptime = 1700000000;
  g.gcategory = u"{40e9}";
  return g;
}

// A game whose statement is exactly `length` UTF-16 units. Every value but the id appears twice
// in a statement, so the id's digit count settles the parity.
CatalogGame gameOfLength(uint32_t index, size_t length) {
  // One more letter in the name adds two units, so a given base reaches only every second length.
  // The five-digit base makes the statement one unit longer: where a four-digit id leaves 15 units
  // to fill, the five-digit one leaves 14, which is seven letters.
  for (uint32_t base : {1000u, 10000u}) {
    CatalogGame g = game(base + index);
    const size_t shortest = GameTableStatement(g).size();
    if (length >= shortest && (length - shortest) % 2 == 0) {
      g.gname += std::u16string((length - shortest) / 2, u'x');
      return g;
    }
  }
  // ADD_FAILURE does not stop the caller, which goes on with a default game.
  ADD_FAILURE() << "no game of length " << length;
  return {};
}

class WriterTest : public ::testing::Test {
 protected:
  kestrix::GameTableWriterSettings settings(const std::string& address = "127.0.0.1") {
    kestrix::GameTableWriterSettings s;
    s.serverAddress = [address] { return address; };
    s.port = fake.port();
    // The writer first waits for the quit event; zero keeps that wait from slowing the tests.
    s.quitWaitMs = 0;
    // Four quiet waits of 50 ms give up on a server after about 200 ms instead of the default 30
    // s.
    s.timing.waitMs = 50;
    s.timing.quietWaits = 4;
    s.configIni = dir.file("config.ini");
    return s;
  }
  bool write(kestrix::GameTableWriter& writer, const CatalogueMap& games) {
    // Replaces only the current catalogue. The written one stays as the previous call left it,
    // which is what the next call is compared with.
    sync.catalogue() = games;
    return writer.Write(sync);
  }
  // The default "none" shows that the key was never stored, as distinct from the "0" of a
  // successful write.
  std::string writever() { return platform::getProfileString("config", "writever", "none", dir.file("config.ini")); }
  // Statements per received package, checking each package's frame on the way.
  std::vector<size_t> packages() {
    std::vector<size_t> statements;
    for (const fakes::ReceivedPackage& p : fake.received()) {
      EXPECT_EQ(p.magic, 0x2E767972u);  // "ryv."
      EXPECT_EQ(p.command, 259u);
      EXPECT_EQ(p.subCommand, 1u);
      EXPECT_EQ(p.version, 257u);
      EXPECT_EQ(p.status | p.reserved1 | p.reserved2, 0u);
      // The body opens with the SQL's length in UTF-16 units, not bytes.
      const size_t units = platform::loadU32(p.body.data());
      // Four bytes of length, two per unit and two more at the end: a 290-unit statement gives a
      // body of 586 bytes and a totalLength of 626.
      EXPECT_EQ(p.body.size(), 4 + 2 * units + 2);
      EXPECT_EQ(p.totalLength, 46 + 2 * units);
      statements.push_back(count(p.sql, "insert into tGameList("));
    }
    return statements;
  }

  platform_test::TestDir dir;
  fakes::FakeGameMenu fake{"127.0.0.1", testing::testPort(kGameTablePort)};
  kestrix::CatalogSync sync;
};

// Covers the values that are easy to get wrong: an aid of -1 is printed as unsigned, a quote is
// doubled in both halves, and a size above the signed 32-bit range keeps its value.
TEST(GameTableStatement, FollowsTheServerTableFormat) {
  CatalogGame g = game(7);
  g.aid = -1;
  g.gname = u"it's";
  g.galias = u"别名";
  g.gsize = 3000000000u;
  g.idcdelete = 1;
  g.idcclick = 42;
  g.allowdel = 1;
  EXPECT_EQ(GameTableStatement(g),
            u"insert into tGameList(gid,aid,name,galias,size,adtime,p_type,idcdelete,idcclick,allowdel) "
            u"values(7,4294967295,'it''s','别名',3000000000,1600000000,123,1,42,1) on conflict (gid) do update set "
            u"aid=4294967295,name='it''s',galias='别名',size=3000000000,adtime=1600000000,p_type=123,idcdelete=1,"
            u"idcclick=42,allowdel=1;");
  // The form with "=" occurs only in the update half, so this checks that an empty category
  // becomes 0 there.
  g.gcategory.clear();
  EXPECT_NE(GameTableStatement(g).find(u",p_type=0,"), std::u16string::npos);
}

// The length is checked after a game has been added, so the game that reaches the limit still
// belongs to the package. At 290 units, twelve games make 6,960 + 808 = 7,768 bytes and a
// thirteenth is taken; the total of 8,348 then closes the package.
TEST_F(WriterTest, PackagesCloseAtTheLengthLimitAndAtTheLastGame) {
  struct Case {
    size_t length;
    uint32_t games;
    std::vector<size_t> packages;
  } cases[] = {
      {290, 30, {13, 13, 4}},  // 13 x 290 = 3,770 units: 7,540 bytes + 808 passes 8,192
      {284, 14, {13, 1}},      // 3,692 units: exactly at the limit
      {283, 15, {14, 1}},      // 3,679 units stay below it
      {290, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // A new server for each case starts its package list and connection count from nothing.
    fakes::FakeGameMenu server("127.0.0.1", testing::testPort(kGameTablePort + 1));
    kestrix::GameTableWriterSettings s = settings();
    s.port = server.port();
    kestrix::GameTableWriter writer(s);
    CatalogueMap games;
    for (uint32_t i = 0; i < c.games; ++i) {
      CatalogGame g = gameOfLength(i, c.length);
      ASSERT_EQ(GameTableStatement(g).size(), c.length);
      games[g.gid] = g;
    }
    kestrix::CatalogSync fresh;  // nothing written yet
    fresh.catalogue() = games;
    EXPECT_TRUE(writer.Write(fresh));
    std::vector<size_t> statements;
    for (const auto& p : server.received()) statements.push_back(count(p.sql, "insert into tGameList("));
    EXPECT_EQ(statements, c.packages);
    EXPECT_EQ(server.connectionCount(), 1u);
  }
}

// The first write sends all three games, the second none, and the third only those that are new or
// differ in a field that matters.
TEST_F(WriterTest, OnlyNewAndChangedGamesAreSentAgain) {
  kestrix::GameTableWriter writer(settings());
  CatalogueMap games{{1, game(1)}, {2, game(2)}, {3, game(3)}};
  ASSERT_TRUE(write(writer, games));
  EXPECT_EQ(packages(), (std::vector<size_t>{3}));
  EXPECT_EQ(writever(), "0");
  EXPECT_EQ(sync.writtenCatalogue(), games);

  // Opened after the first write, so the success line found below comes from the run that had
  // nothing to send.
  LogCapture log;
  EXPECT_TRUE(write(writer, games));
  EXPECT_EQ(fake.packageCount(), 1u);
  // It connected all the same; the fake may take the closed connection from its queue late.
  eventually([&] { return fake.connectionCount() >= 2; }, std::chrono::seconds(2));
  EXPECT_EQ(fake.connectionCount(), 2u);
  EXPECT_TRUE(log.has("info write games data ok"));

  games[1].gname = u"renamed";  // not a reason to send
  games[2].idcdate += 1;
  games[3].idcdelete = 1;       // withdrawn games are written, not removed
  games[4] = game(4);
  EXPECT_TRUE(write(writer, games));
  ASSERT_EQ(fake.packageCount(), 2u);
  const std::string sql = fake.received().back().sql;
  EXPECT_EQ(count(sql, "insert into"), 3u);
  EXPECT_EQ(sql.find("values(1,"), std::string::npos);
  // After the p_type of 123 comes idcdelete, so the 1 shows that the withdrawal itself reached the
  // server.
  EXPECT_NE(sql.find("values(3,3,'n','',1000,1600000000,123,1,"), std::string::npos);
}

TEST_F(WriterTest, ARefusedPackageIsResentOnTheSameConnection) {
  kestrix::GameTableWriter writer(settings());
  fakes::GameMenuScript refuse;
  refuse.status = 1;
  // A queued script serves one package and the fake then answers normally, so only the first
  // attempt is refused.
  fake.queueScripts({refuse});
  LogCapture log;
  EXPECT_TRUE(write(writer, {{1, game(1)}, {2, game(2)}}));
  EXPECT_TRUE(log.has("error write game fail,bad status"));
  EXPECT_EQ(packages(), (std::vector<size_t>{2, 2}));
  EXPECT_EQ(fake.connectionCount(), 1u);
  EXPECT_EQ(writever(), "0");
}

// The server refusing every attempt: the run fails and neither the success line nor the
// version is written, so the next refresh sends the same games again.
TEST_F(WriterTest, ABatchRefusedOnEveryAttemptRecordsNothing) {
  kestrix::GameTableWriter writer(settings());
  fakes::GameMenuScript refuse;
  refuse.status = 1;
  // Unlike a queued script, this one stays in force for every package, so all three attempts fail.
  fake.setScript(refuse);
  LogCapture log;
  EXPECT_FALSE(write(writer, {{1, game(1)}, {2, game(2)}}));
  EXPECT_EQ(count(log.text(), "error write game fail,bad status"), 3u);
  EXPECT_TRUE(log.has("error write games data failed"));
  EXPECT_FALSE(log.has("write games data ok"));
  EXPECT_EQ(packages(), (std::vector<size_t>{2, 2, 2}));
  EXPECT_TRUE(sync.writtenCatalogue().empty());
  EXPECT_EQ(writever(), "none");
}

// The second package gets no answer because the connection closes. The writer reconnects and
// starts again from the first package: 13 and 13 on the first connection, then 13, 13 and 4 on the
// second.
TEST_F(WriterTest, ABrokenConnectionIsReopenedAndEveryGameLandsOnce) {
  kestrix::GameTableWriter writer(settings());
  CatalogueMap games;
  for (uint32_t i = 0; i < 30; ++i) {
    CatalogGame g = gameOfLength(i, 290);
    // The doubled quote makes the alias seven units, twice in the statement, so 14 more. Twelve
    // games then take 6,988 + 808 = 7,796 bytes, still below the limit, and the split stays at 13.
    if (i == 5) g.galias = u"o'neil";
    games[g.gid] = g;
  }
  fakes::GameMenuScript close;
  close.mode = fakes::GameMenuMode::Close;
  fake.queueScripts({fakes::GameMenuScript{}, close});
  LogCapture log;
  EXPECT_TRUE(write(writer, games));
  EXPECT_TRUE(log.has("error execute dql error"));
  EXPECT_TRUE(log.has("error write games failed"));
  EXPECT_EQ(packages(), (std::vector<size_t>{13, 13, 13, 13, 4}));
  EXPECT_EQ(fake.connectionCount(), 2u);

  // Replaying everything the server received leaves each game once, with its values.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The key on gid is required: SQLite rejects "on conflict (gid)" when no unique constraint
  // matches it.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE tGameList(gid INTEGER PRIMARY KEY,aid,name,galias,size,adtime,p_type,"
                             "idcdelete,idcclick,allowdel);", nullptr, nullptr, nullptr), SQLITE_OK);
  // 56 statements run in order of arrival. The 26 repeated ones must update their rows, since a
  // plain insert would fail on the key.
  for (const auto& p : fake.received()) {
    ASSERT_EQ(sqlite3_exec(db, p.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  sqlite3_stmt* q = nullptr;
  // A comparison yields 1 or 0 in SQLite, so the first SUM counts the rows whose alias kept its
  // single quote.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(galias='o''neil'), SUM(p_type) FROM tGameList", -1, &q, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 30);
  EXPECT_EQ(sqlite3_column_int(q, 1), 1);
  EXPECT_EQ(sqlite3_column_int(q, 2), 30 * 123);
  sqlite3_finalize(q);
  sqlite3_close(db);
}

TEST_F(WriterTest, QuitInTheFirstWaitSendsNothingAndRecordsNothing) {
  kestrix::GameTableWriter writer(settings());
  sync.Stop();  // sets the quit event
  LogCapture log;
  EXPECT_FALSE(write(writer, {{1, game(1)}}));
  EXPECT_TRUE(log.has("info games writer exit"));
  EXPECT_FALSE(log.has("info write games data ok"));
  EXPECT_EQ(fake.connectionCount(), 0u);
  EXPECT_TRUE(sync.writtenCatalogue().empty());
  EXPECT_EQ(writever(), "none");
}

TEST_F(WriterTest, QuitDuringAnExchangeWithASilentServerEndsTheWriteAtOnce) {
  fakes::GameMenuScript silent;
  silent.mode = fakes::GameMenuMode::Silent;
  fake.setScript(silent);
  auto s = settings();
  s.timing = {};  // the full 10 x 3 s: only the quit can end the exchange in time
  kestrix::GameTableWriter writer(s);
  // Stops the sync only once the fake holds a package, so the quit arrives while the writer is
  // waiting for an answer and not before it connects.
  std::thread quitter([this] {
    fake.waitForPackages(1, 2000);
    sync.Stop();
  });
  LogCapture log;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(write(writer, {{1, game(1)}}));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  // Joined before the fixture goes away, as the thread uses both fake and sync.
  quitter.join();
  EXPECT_LT(ms.count(), 1000);
  EXPECT_TRUE(log.has("info games writer exit"));
  // Quitting is not a failure: neither the exchange nor the run as a whole may log an error.
  EXPECT_FALSE(log.has("error execute dql error"));
  EXPECT_FALSE(log.has("error write games data failed"));
  EXPECT_TRUE(sync.writtenCatalogue().empty());
  EXPECT_EQ(writever(), "none");
}

TEST_F(WriterTest, AnUnreachableServerIsTriedThreeTimesAndNothingIsRecorded) {
  kestrix::GameTableWriter writer(settings("127.0.0.2"));  // nothing listens there
  LogCapture log;
  EXPECT_FALSE(write(writer, {{1, game(1)}}));
  EXPECT_EQ(count(log.text(), "error write games to adb fail,socket error\n"), 3u);
  EXPECT_TRUE(log.has("error write games data failed"));
  EXPECT_FALSE(log.has("info write games data ok"));
  EXPECT_TRUE(sync.writtenCatalogue().empty());
  EXPECT_EQ(writever(), "none");
}

}  // namespace
