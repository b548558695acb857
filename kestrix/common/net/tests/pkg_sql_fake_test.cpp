// The package frame against the SQL-backed fake of the game-menu server's databases: kxtool's
// package commands and the frame's own writers over the wire, and the server-side statements the
// clients send, read back from the fake's database file with the sqlite3 shell.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "include/libsqlite/sqlite.pb.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/query_reply.h"
#include "kestrix/common/net/tcp_transport.h"
#include "kestrix/common/tests/run_program.h"
#include "platform/tests/test_dir.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/netns/private_network.h"

using namespace kestrix;

namespace {

const std::string kKxtool = std::string(KX_BIN_DIR) + "/kxtool";
const std::string kFake = std::string(KX_BIN_DIR) + "/fake-gamemenu";
const std::string kSchemas = std::string(KX_SOURCE_DIR) + "/testing/fake-gamemenu/schemas/";
const std::string kSqlite3 = "/usr/bin/sqlite3";

// Opens the database file directly, without the fake, so a test sees what really reached the disk.
// A failing shell is a non-fatal test failure carrying its error text, and whatever it printed is
// still returned.
std::string sqliteShell(const std::string& db, const std::string& sql) {
  ProgramResult r = runProgram({kSqlite3, db, sql});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The game upsert the game-menu manager client sends through the query command.
std::string gameUpsert(uint32_t gid, const std::string& name, const std::string& path, uint32_t ver) {
  // The values are passed twice, for the insert and for the update, so the arguments must keep the
  // order of the placeholders; the last gid is for the WHERE. Texts are pasted in as they are, so
  // a quote in name or path would have to come already doubled.
  return fmt::format(
      "INSERT INTO tGameList (GID, gname, downpath, downver, gfirstdowntime, gupdatetime, gsize, gparameter, "
      "grungame, autoupdate) VALUES({},'{}','{}',{},{},{},{},'{}','{}',0) ON CONFLICT (GID) DO UPDATE SET "
      "gname='{}',downpath='{}',downver={},gfirstdowntime={},gupdatetime={}, gsize={},gparameter='{}',grungame='{}' "
      "WHERE gid={};",
      gid, name, path, ver, 1600000000, 1700000000, 4096, "", "run.exe", name, path, ver, 1600000000, 1700000000,
      4096, "", "run.exe", gid);
}

// The progress upsert of the external-table sync (newer servers), batched as it sends them.
std::string progressUpsert(uint32_t gid, int64_t t, const std::string& info, uint32_t sequence) {
  // The closing semicolon lets callers join several of these into one batch. Since info goes in
  // unescaped, the caller doubles its quotes.
  return fmt::format(
      "insert into tTemp3(gid,time,info,clicked,sequence) values ({},{},'{}',{},{}) on conflict(gid) do update set "
      "time={},info = '{}',clicked={},sequence={};",
      gid, t, info, 0, sequence, t, info, 0, sequence);
}

// Sends one SQL text as a protobuf DML message on a connection of its own. Gives -100 when the
// connect fails, the transport's code when the exchange fails, and otherwise the status in the
// reply's header, 0 for success.
int sendDml(uint16_t port, const std::string& sql) {
  vyr_msg::libsqlite::sqlite::CMD_DB_DML_request request;
  request.set_sql(sql);
  std::vector<uint8_t> package(65536), reply(65536);
  CPkgHelper pkg(package.data(), package.size(), CMD_DB_DML, PkgSubCommand(CMD_DB_DML));
  pkg.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  // The message becomes the package's body, so the length used for sending is read only after this
  // push.
  pkg.PushMessage(request);
  TcpSocket s = ConnectTcp("127.0.0.1", port, 2);
  if (s == kInvalidSocket) return -100;
  const int rc = SendAndReceivePackage(s, pkg.data(), int(pkg.length()), reply.data(), int(reply.size()));
  CloseTcp(s);
  return rc != 0 ? rc : int(PkgHeader::parse(reply.data()).status);
}

}  // namespace

// Runs kxtool as a separate program against a fake on a fresh database. The order matters: the
// first query must be the fake's first connection, because the log lines checked at the end name
// conn=1.
TEST(PkgSqlFake, KxtoolQueriesTheGameDatabaseAndTheUpsertsUpdateOnTheirSecondRun) {
  platform_test::TestDir dir;
  const std::string db = dir.file("game.db");
  BackgroundServer fake({kFake, "--port", std::to_string(testing::testPort(12001)), "--sql", kSchemas + "gamedb.sql",
                         "--db", db},
                        dir.path(), "gamedb");
  // Port 0 means the fake did not come up; stopping it then yields its output for the failure
  // message.
  ASSERT_NE(fake.port(), 0u) << fake.stop();
  const std::string port = fake.portText();

  auto q = runProgram({kKxtool, "pkg-query", "127.0.0.1", port, "select 1,'x'"});
  EXPECT_EQ(q.exitCode, 0) << q.err;
  EXPECT_EQ(q.out, "rows=1 cols=2\n1|x\n");
  EXPECT_EQ(runProgram({kKxtool, "pkg-query", "127.0.0.1", port, "select 1,'x'", "--gkp"}).out, "rows=1 cols=2\n1|x\n");
  // Covers an integer beyond 16 bits, a character outside the UTF-16 base plane, which takes a
  // surrogate pair, and a null, which prints as an empty last field.
  EXPECT_EQ(runProgram({kKxtool, "pkg-query", "127.0.0.1", port, "select 'x',65537,'é😀',null"}).out,
            "rows=1 cols=4\nx|65537|é😀|\n");
  // The kinds may be named; an unprintable "text" is what the inference refuses.
  EXPECT_EQ(runProgram({kKxtool, "pkg-query", "127.0.0.1", port, "select 1,'x'", "--kinds", "it"}).out,
            "rows=1 cols=2\n1|x\n");
  // Past 16 columns the kinds are not searched for: they must be named.
  const std::string wide = "select 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,'q'";
  // The query has 17 columns, one past the limit, so the tool exits with 1 and its message points
  // to the option that helps.
  auto unnamed = runProgram({kKxtool, "pkg-query", "127.0.0.1", port, wide});
  EXPECT_EQ(unnamed.exitCode, 1);
  EXPECT_NE(unnamed.err.find("--kinds"), std::string::npos);
  // One letter per column: sixteen "i" for the integers and a "t" for the closing text.
  EXPECT_EQ(runProgram({kKxtool, "pkg-query", "127.0.0.1", port, wide, "--kinds", std::string(16, 'i') + "t"}).out,
            "rows=1 cols=17\n1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|q\n");

  // Run 0 inserts game 77 as "old" with version 1; run 1 meets the same GID and turns the row into
  // "new" with version 2.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto up = runProgram({kKxtool, "pkg-query", "127.0.0.1", port, gameUpsert(77, run ? "new" : "old", "D:\\g\\", run + 1)});
    // A statement without a result set reports the rows it changed and no columns, so insert and
    // update both give 1.
    EXPECT_EQ(up.out, "rows=1 cols=0\n") << up.err;
    auto clicks = runProgram({kKxtool, "pkg-query", "127.0.0.1", port,
                              "insert or ignore into tLocalClicks(GID,clicks,flag, updatetime) values(77,'1700000000,0',"
                              "'d72f7cc091ce7c2e80eb2ee52d7a95b6',1700000000)"});
    // The second insert hits the existing row and is ignored, which shows as 0 changed rows and
    // not as an error.
    EXPECT_EQ(clicks.out, run ? "rows=0 cols=0\n" : "rows=1 cols=0\n");
  }
  EXPECT_EQ(sqliteShell(db, "select GID,gname,downpath,downver,autoupdate from tGameList"), "77|new|D:\\g\\|2|0\n");
  EXPECT_EQ(sqliteShell(db, "select count(*),clicks from tLocalClicks"), "1|1700000000,0\n");
  // The upsert does not set svrclick2, so its 0 comes from the schema; a null would have printed
  // as nothing.
  auto rows = runProgram({kKxtool, "pkg-query", "127.0.0.1", port, "select GID, svrclick2 from tGameList"});
  EXPECT_EQ(rows.out, "rows=1 cols=2\n77|0\n");

  // An SQL error still gets a complete reply: its status goes to standard output and the exit code
  // is 1.
  auto bad = runProgram({kKxtool, "pkg-query", "127.0.0.1", port, "select gid from nowhere"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "status=1\n");
  for (const char* magic : {"--gkp", "--ryv"}) {
    std::vector<std::string> argv = {kKxtool, "pkg-heartbeat", "127.0.0.1", port};
    // Only "--gkp" is passed on. The other round runs without an option and so covers the default
    // magic.
    if (std::string(magic) == "--gkp") argv.push_back(magic);
    auto hb = runProgram(argv);
    EXPECT_EQ(hb.exitCode, 0) << hb.err;
    EXPECT_EQ(hb.out, "status=0\n");
  }
  // Exit code 2 stands for a wrong command line, here a missing port and an unknown kind letter,
  // apart from the 1 of a failed query.
  EXPECT_EQ(runProgram({kKxtool, "pkg-heartbeat", "127.0.0.1"}).exitCode, 2);
  EXPECT_EQ(runProgram({kKxtool, "pkg-query", "127.0.0.1", port, "select 1", "--kinds", "x"}).exitCode, 2);

  const std::string log = fake.stop();
  // The plain query is logged with version 257, so the 256 looked for next can only come from a
  // run with "--gkp".
  EXPECT_NE(log.find("pkg conn=1 cmd=258 sub=1 ver=257 status=0 len=70 sql=select 1,'x'\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cmd=257 sub=0 ver=256"), std::string::npos) << log;
  EXPECT_NE(log.find("error=no such table: nowhere"), std::string::npos) << log;
  // The tool's first run used one connection for one package and closed it before the next run
  // connected, hence no concurrent connection.
  EXPECT_NE(log.find("close conn=1 concurrent=0 packages=1\n"), std::string::npos) << log;
}

TEST(PkgSqlFake, ExternalTablesTakeTheBatchedProgressUpsertAndTheDmlMessage) {
  platform_test::TestDir dir;
  const std::string db = dir.file("external.db");
  BackgroundServer fake({kFake, "--port", std::to_string(testing::testPort(12200)), "--sql", kSchemas + "external.sql",
                         "--db", db},
                        dir.path(), "external");
  ASSERT_NE(fake.port(), 0u) << fake.stop();
  const std::string port = fake.portText();

  // Both rounds write the same keys. Round 1 must replace everything round 0 stored: the info
  // becomes "1,0,0,0,100,50,it's,2,1.00,3" and the sequences 500 and 499 become 499 and 498.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::string info = fmt::format("{},0,0,0,100,{},it''s,{},1.00,3", run, 50 * run, run + 1);
    // Two statements travel in one package, so the rows of both games prove that the fake runs the
    // whole batch and not just its first statement.
    const std::string batch = progressUpsert(4001, 1700000000 + run, info, 500 - run) +
                              progressUpsert(4002, 1700000000 + run, info, 499 - run);
    auto exec = runProgram({kKxtool, "pkg-exec", "127.0.0.1", port, batch});
    EXPECT_EQ(exec.out, "status=0\n") << exec.err;
    const std::string configs = run ? "D:\\,1024,0,5" : "C:\\,0,0,0";
    EXPECT_EQ(sendDml(fake.port(), fmt::format("insert into tTemp1(name,value) values('infos','{}') on conflict(name) "
                                               "do update set value = '{}';",
                                               configs, configs)),
              0);
  }
  EXPECT_EQ(sqliteShell(db, "select gid,time,info,sequence from tTemp3 order by gid"),
            "4001|1700000001|1,0,0,0,100,50,it's,2,1.00,3|499\n4002|1700000001|1,0,0,0,100,50,it's,2,1.00,3|498\n");
  EXPECT_EQ(sqliteShell(db, "select name,value from tTemp1"), "infos|D:\\,1024,0,5\n");
  // A refused statement in a DML message answers status 1.
  EXPECT_EQ(sendDml(fake.port(), "insert into tNothing values(1)"), 1);
  // The database outlives the fake: a second one on the same file keeps the rows.
  fake.stop();
  // The schema is applied again to a file that already has the tables, so it must leave existing
  // rows alone; the count of 2 shows that it does.
  BackgroundServer again({kFake, "--port", "0", "--sql", kSchemas + "external.sql", "--db", db}, dir.path(), "again");
  ASSERT_NE(again.port(), 0u) << again.stop();
  EXPECT_EQ(runProgram({kKxtool, "pkg-query", "127.0.0.1", again.portText(), "select count(*) from tTemp3"}).out,
            "rows=1 cols=1\n2\n");
}

TEST(PkgSqlFake, KnobsOfTheFake) {
  fakes::FakeGameMenu fake("127.0.0.1", 0);
  fake.setSqlBackend(std::make_shared<fakes::SqlBackend>("create table t(a INTEGER, b TEXT);"));
  // Each call uses its own connection and clears the reply buffer first, so no bytes of an earlier
  // reply can satisfy a check. With a single quiet wait, silence ends the exchange after waitMs.
  auto exchange = [&](uint32_t command, const std::u16string& sql, std::vector<uint8_t>& reply, int waitMs = 2000) {
    TcpSocket s = ConnectTcp("127.0.0.1", fake.port(), 2);
    TransportTiming timing;
    timing.waitMs = waitMs;
    timing.quietWaits = 1;
    const auto request = BuildSqlTextPackage(kPkgMagicGkp, kPkgVersionGkp, command, sql);
    reply.assign(65536, 0);
    const int rc = SendAndReceivePackage(s, request.data(), int(request.size()), reply.data(), 65536, timing);
    CloseTcp(s);
    return rc;
  };
  std::vector<uint8_t> reply;
  ASSERT_EQ(exchange(CMD_DB_EXEC_TEXT, u"insert into t values(1,'a');insert into t values(2,NULL);", reply), 0);
  ASSERT_EQ(exchange(CMD_DB_QUERY_TEXT, u"select a,b from t order by a", reply), 0);
  EXPECT_EQ(loadU32(&reply[0]), kPkgMagicGkp) << "the reply keeps the request's magic";
  EXPECT_EQ(loadU32(&reply[16]), kPkgVersionGkp);
  // The reader gets the package length from offset 4, not the buffer's 65536 bytes; otherwise the
  // check that nothing remains after the rows would count the zeros behind them.
  QueryReply q(reply.data(), loadU32(&reply[4]));
  const auto rows = q.ReadRows("it");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<std::u16string>(rows[0][1]), u"a");
  EXPECT_EQ(std::get<std::u16string>(rows[1][1]), u"") << "NULL text is empty";
  EXPECT_EQ(q.reader().remaining(), 0u);

  fakes::GameMenuScript script;
  // The forced status travels inside a complete package, so the exchange itself still returns 0
  // and the 9 is found at offset 20.
  script.statusFor[CMD_DB_QUERY_TEXT] = 9;
  script.delayMs = 150;
  fake.setScript(script);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(exchange(CMD_DB_QUERY_TEXT, u"select a from t", reply), 0);
  // The bound lies 10 ms under the scripted 150 ms to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));
  EXPECT_EQ(loadU32(&reply[20]), 9u);
  EXPECT_EQ(loadU32(&reply[4]), 40u) << "a forced status has no body";

  // Clears the forced status and the delay, which would otherwise apply to the exchanges below.
  fake.setScript({});
  // A second of idleness drops a connection: the busy one sends at once, and the idle one is
  // looked at once the fake has told its drop (not after a fixed sleep a loaded machine outlasts).
  fake.setIdleDropMs(1000);
  TcpSocket idle = ConnectTcp("127.0.0.1", fake.port(), 2);
  TcpSocket busy = ConnectTcp("127.0.0.1", fake.port(), 2);
  std::vector<uint8_t> r2(65536);
  const auto hb = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_HEARTBEAT, u"");
  EXPECT_EQ(SendAndReceivePackage(busy, hb.data(), int(hb.size()), r2.data(), 65536), 0);
  // A close with no packages can only be the idle connection: the busy one and those of the
  // earlier exchanges each sent one.
  const auto dropped = [&] {
    for (const auto& e : fake.connectionEvents())
      if (e.kind == fakes::ConnectionEvent::Close && e.packages == 0) return true;
    return false;
  };
  // Polls for up to 3000 x 10 ms, about 30 s, and goes on as soon as the drop is recorded.
  for (int i = 0; i < 3000 && !dropped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(SendAndReceivePackage(idle, hb.data(), int(hb.size()), r2.data(), 65536), -1) << "dropped while idle";
  CloseTcp(idle);
  CloseTcp(busy);
  EXPECT_GE(fake.maxConcurrent(), 2u);
  // Looks once more after the polling, so that running out of tries fails the test by itself.
  bool sawDropWithoutPackages = false;
  for (const auto& e : fake.connectionEvents())
    if (e.kind == fakes::ConnectionEvent::Close && e.packages == 0) sawDropWithoutPackages = true;
  EXPECT_TRUE(sawDropWithoutPackages);
}
