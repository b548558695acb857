// The remote database client against the fake game-menu server's database service: the pool and
// its heartbeat passes, retries, the queue, short replies and stopping against a silent server.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/tests/eventually.h"
#include "kestrix/common/tests/log_capture.h"
#include "kestrix/servers/remotedb/remote_db_util.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_probe.h"

using namespace kestrix;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kManualPasses = 3600 * 1000;  // the test runs every pass after the first itself

// Starts from the struct's defaults instead of the timing file, so a local file cannot change the
// tests. The short retry wait keeps three failing tries near 30 ms.
RemoteDbTiming timing(uint32_t heartbeatMs) {
  RemoteDbTiming t;
  t.heartbeatMs = heartbeatMs;
  t.retryWaitMs = 10;
  return t;
}

// Clients are locals of the test bodies, so they stop and disconnect before the fake server and
// the log capture are destroyed.
class RemoteDbTest : public testing::Test {
 protected:
  // Each test gets its own SQL backend, so rows inserted by one are not seen by another.
  void SetUp() override {
    fake.setSqlBackend(std::make_shared<fakes::SqlBackend>(fakes::gameMenuSchema("gamedb.sql")));
  }

  // Returns only after the pass at construction has pooled its connection, so with kManualPasses a
  // test starts from exactly one idle connection and no pass of its own thread gets in the way.
  std::unique_ptr<RemoteDbUtil> client(uint32_t heartbeatMs) {
    auto c = std::make_unique<RemoteDbUtil>("127.0.0.1", fake.port(), timing(heartbeatMs));
    // The first pass runs at construction.
    EXPECT_TRUE(eventually([&] { return c->IdleSockets().size() == 1; }));
    return c;
  }

  LogCapture log;
  fakes::FakeGameMenu fake;
};

TEST_F(RemoteDbTest, PoolGrowsByOneConnectionPerPassToThreeThenHeartbeats) {
  auto c = std::make_unique<RemoteDbUtil>("127.0.0.1", fake.port(), timing(20));
  // The first three passes only connect; from then on each pass sends three heartbeats, so six of
  // them mean two full passes over the pool.
  ASSERT_TRUE(eventually([&] { return fakes::receivedOf(fake, CMD_HEARTBEAT).size() >= 6; }));
  // Stopped before the log is read, so no further pass adds lines or packages while they are
  // checked.
  c->Stop();
  const std::string text = log.text();
  EXPECT_EQ(fake.connectionCount(), 3u);
  std::vector<std::string> counts;
  std::istringstream lines(text);
  // The count is the last word of the log line, so the text after the last space is compared.
  for (std::string line; std::getline(lines, line);)
    if (line.find("Heart beat put socket, ip: 127.0.0.1") != std::string::npos)
      counts.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3"}));
  // Three connections are exactly the limit, so trimming has nothing to remove.
  EXPECT_EQ(text.find("Resize socket list"), std::string::npos);
  // Every heartbeat is a bare "ryv." header, command 0x101, sub-command 0, version 257.
  for (const auto& p : fake.received()) {
    EXPECT_EQ(p.magic, 0x2E767972u);
    EXPECT_EQ(p.totalLength, 40u);
    EXPECT_EQ(p.subCommand, 0u);
    EXPECT_EQ(p.version, 257u);
  }
  EXPECT_TRUE(log.has("info RemoteDbUtil Stop, ip: 127.0.0.1, port: " + std::to_string(fake.port()) + ", count: 0"));
}

TEST_F(RemoteDbTest, OnePassChecksFiveIdleSocketsAndKeepsTheFirstThreeThatAnswered) {
  auto c = client(kManualPasses);
  // PutSocket sets no upper limit, so the list can be taken past three: one from construction and
  // four from here make five.
  for (int i = 0; i < 4; ++i) c->PutSocket(c->Connect());
  const std::vector<TcpSocket> before = c->IdleSockets();
  ASSERT_EQ(before.size(), 5u);
  // The second socket's heartbeat is answered by a close.
  fakes::GameMenuScript ok, close;
  close.mode = fakes::GameMenuMode::Close;
  // One script is used per heartbeat in list order, so the second entry meets before[1].
  fake.queueScripts({ok, close, ok, ok, ok});
  c->Heartbeat();
  EXPECT_EQ(fakes::receivedOf(fake, CMD_HEARTBEAT).size(), 5u);
  // Dropping before[1] leaves 0, 2, 3 and 4; trimming to three then removes before[4], although it
  // answered.
  EXPECT_EQ(c->IdleSockets(), (std::vector<TcpSocket>{before[0], before[2], before[3]}));
  const std::string port = std::to_string(fake.port());
  // The count is logged after the removal, hence 4 and not 5.
  EXPECT_TRUE(log.has(fmt::format("info Heart beat failed, ip: 127.0.0.1, port: {}, socket: {}, count: 4", port,
                                  before[1])));
  EXPECT_TRUE(log.has(fmt::format(
      "info Resize socket list, ip: 127.0.0.1, port: {}, old count: 4, new count: 3, remove count: 1", port)));
  EXPECT_TRUE(log.has(fmt::format("info Close dead socket, ip: 127.0.0.1, port: {}, socket: {}", port, before[1])));
  EXPECT_TRUE(log.has(fmt::format("info Close dead socket, ip: 127.0.0.1, port: {}, socket: {}", port, before[4])));
  // A socket already in the list is not put twice, and nothing is logged for it.
  const std::string text = log.text();
  c->PutSocket(before[0]);
  EXPECT_EQ(c->IdleSockets().size(), 3u);
  EXPECT_EQ(log.text(), text);
}

TEST_F(RemoteDbTest, ServerDownMeansOneConnectPerPassAndMinusOneFromExecute) {
  uint16_t port;
  {
    // The inner server only lends a port number; it is gone at the end of the block, so connects
    // to that port are refused.
    fakes::FakeGameMenu gone;
    port = gone.port();
  }
  RemoteDbUtil c("127.0.0.1", port, timing(kManualPasses));
  const std::string failed = fmt::format("info Connect, ip: 127.0.0.1, port: {}, socket: -1", port);
  // The helper client() cannot be used here, as it expects an idle connection. The log line shows
  // instead that the first pass has run.
  ASSERT_TRUE(eventually([&] { return countOf(log.text(), failed) == 1; }));
  c.Heartbeat();
  c.Heartbeat();
  // One failed connect from construction and one from each of the two passes called here.
  EXPECT_EQ(countOf(log.text(), failed), 3u);
  EXPECT_EQ(c.Execute("select 1"), -1);
  // With an empty pool Execute connects for itself, which adds the fourth failure; it does not try
  // a second time.
  EXPECT_EQ(countOf(log.text(), failed), 4u);
  EXPECT_TRUE(c.IdleSockets().empty());
}

TEST_F(RemoteDbTest, ExecuteReadsRowCountsAndIdsAndReusesItsConnection) {
  auto c = client(kManualPasses);
  // That nothing was sent shows further down, where the first package received is the insert.
  EXPECT_EQ(c->Execute(""), 0);
  EXPECT_EQ(c->Execute("insert into tGameList(GID, gname) values(7, 'a'), (9, 'b')"), 2);
  // The old value 99 must be gone afterwards, which shows that the ids replace the contents and
  // are not appended.
  std::vector<uint32_t> ids{99};
  EXPECT_EQ(c->QueryIds("select GID from tGameList order by GID", &ids), 2);
  EXPECT_EQ(ids, (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(c->QueryIds("select GID from tGameList where GID=8", &ids), 0);
  EXPECT_TRUE(ids.empty());
  // A refused statement: -1, and the connection goes back to the pool.
  EXPECT_EQ(c->Execute("select nonsense from nowhere"), -1);
  EXPECT_TRUE(log.has("error execute sql fail,status: 1"));
  EXPECT_EQ(c->IdleSockets().size(), 1u);
  // Still the connection from construction: every statement, the refused one included, took it
  // from the pool and put it back.
  EXPECT_EQ(fake.connectionCount(), 1u);
  // The statement travels as UTF-16 in a "ryv." query package.
  const auto got = fake.received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].command, CMD_DB_QUERY_TEXT);
  EXPECT_EQ(got[0].subCommand, 1u);
  EXPECT_EQ(got[0].sql, "insert into tGameList(GID, gname) values(7, 'a'), (9, 'b')");
}

TEST_F(RemoteDbTest, RetryLogCountsOneTwoThreeWithTheFlagAndThreeWithout) {
  auto c = client(kManualPasses);
  fakes::GameMenuScript refuse;
  refuse.statusFor[CMD_DB_QUERY_TEXT] = 1;
  // A standing script, so every try is refused; a queued one would serve a single package.
  fake.setScript(refuse);
  struct Case {
    bool retry;
    std::vector<int> counts;
  };
  for (const Case& k : {Case{true, {1, 2, 3}}, Case{false, {3}}}) {
    // The log and the package count are noted before each case, so that only what this case adds
    // is compared.
    const std::string text = log.text();
    const size_t sent = fakes::receivedOf(fake, CMD_DB_QUERY_TEXT).size();
    EXPECT_EQ(c->ExecuteWithRetry("select 1", "probe", kOpQuery, k.retry), -1);
    const std::string added = log.text().substr(text.size());
    EXPECT_EQ(fakes::receivedOf(fake, CMD_DB_QUERY_TEXT).size() - sent, k.counts.size());
    EXPECT_EQ(countOf(added, "rmt db execute fail"), k.counts.size());
    // The pattern ends with the line break, so count: 1 cannot match a longer number.
    for (int n : k.counts)
      EXPECT_NE(added.find(fmt::format("warning rmt db execute fail, op: 4, desc: probe, retry flag: {}, count: {}\n",
                                       k.retry, n)),
                std::string::npos)
          << added;
  }
  // Success on a later try ends the retries.
  fakes::GameMenuScript refuseOnce;
  refuseOnce.statusFor[CMD_DB_QUERY_TEXT] = 1;
  // Clears the standing refusal first; then only the first try is refused, and the second returns
  // the one inserted row.
  fake.setScript({});
  fake.queueScripts({refuseOnce});
  EXPECT_EQ(c->ExecuteWithRetry("insert into tGameList(GID) values(5)", "add", kOpInsert, true), 1);
}

// The order shows in the data as well as in the packages: had the update run before the insert, no
// row would be named 'second' at the end.
TEST_F(RemoteDbTest, QueueRunsJobsInOrderAndSkipsEmptyOnes) {
  auto c = client(kManualPasses);
  c->Enqueue("insert into tGameList(GID, gname) values(1, 'first')", "one", kOpInsert);
  c->Enqueue("", "empty", kOpInsert);
  c->Enqueue("update tGameList set gname='second' where GID=1", "two", kOpUpdate);
  ASSERT_TRUE(c->WaitQueueIdle(5000));
  std::vector<std::string> sql;
  for (const auto& p : fake.received())
    if (p.command == CMD_DB_QUERY_TEXT) sql.push_back(p.sql);
  EXPECT_EQ(sql, (std::vector<std::string>{"insert into tGameList(GID, gname) values(1, 'first')",
                                           "update tGameList set gname='second' where GID=1"}));
  EXPECT_EQ(c->Execute("select GID from tGameList where gname='second'"), 1);
  EXPECT_TRUE(log.has("info sql queue deal thread run"));
}

TEST_F(RemoteDbTest, AShortReplyFailsOnTheCallersThreadAndOnTheQueueThreadAndNothingEnds) {
  // Without the SQL backend the scripted body size decides the reply.
  fake.setSqlBackend(nullptr);
  fakes::GameMenuScript shortReply;
  shortReply.bodyBytes = 4;  // 44 bytes: the row count but no column count
  fake.setScript(shortReply);
  auto c = client(kManualPasses);
  // The row count is read from the 4 body bytes, then reading the column count throws; Run turns
  // that into -1.
  EXPECT_EQ(c->Execute("select 1"), -1);
  // Starts with one entry, so the check below shows that a failed parse leaves no old ids behind.
  std::vector<uint32_t> ids{1};
  EXPECT_EQ(c->QueryIds("select 1", &ids), -1);
  EXPECT_TRUE(ids.empty());
  EXPECT_NE(log.text().find("execute sql reply unreadable: packageex out of range"), std::string::npos);
  // The connection stays in step with the server, so it is pooled again.
  EXPECT_EQ(c->IdleSockets().size(), 1u);

  c->Enqueue("select 1", "short", kOpQuery);
  c->Enqueue("select 2", "after", kOpQuery);
  ASSERT_TRUE(c->WaitQueueIdle(5000));
  // Three tries for each job: the queue thread treats a short reply like other failures and goes
  // on to the next job.
  EXPECT_EQ(countOf(log.text(), "desc: short, retry flag: true"), 3u);
  EXPECT_EQ(countOf(log.text(), "desc: after, retry flag: true"), 3u);
}

TEST_F(RemoteDbTest, StopReturnsQuicklyWhileASilentServerHoldsEveryWait) {
  auto c = client(kManualPasses);
  // Five idle connections are needed: the two statements take two, which leaves three. With fewer
  // the pass would open a connection instead of waiting for a heartbeat reply.
  for (int i = 0; i < 4; ++i) c->PutSocket(c->Connect());
  fakes::GameMenuScript silent;
  silent.mode = fakes::GameMenuMode::Silent;
  fake.setScript(silent);
  // A synchronous statement, a queued one and a heartbeat pass all wait on the silent server.
  auto sync = std::async(std::launch::async, [&] { return c->ExecuteWithRetry("select 1", "sync", kOpQuery, true); });
  c->Enqueue("select 2", "queued", kOpQuery);
  // Both statements have reached the server before the pass starts, so each is waiting for its
  // reply and has its connection out of the pool.
  ASSERT_TRUE(eventually([&] { return fakes::receivedOf(fake, CMD_DB_QUERY_TEXT).size() == 2; }));
  auto pass = std::async(std::launch::async, [&] { c->Heartbeat(); });
  ASSERT_TRUE(eventually([&] { return fakes::receivedOf(fake, CMD_HEARTBEAT).size() >= 1; }));

  const auto t0 = Clock::now();
  c->Stop();
  // The limit is half of one 3000 ms transport wait, so it can be met only if the stop event cuts
  // the waits short.
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
  // The pass holds the pool lock while it waits, and Stop needs that lock to close the idle
  // connections, so the pass has to end early as well.
  EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(1500)), std::future_status::ready);
  // A statement cut off by the stop is not reported as done.
  EXPECT_EQ(sync.get(), -1);
  EXPECT_TRUE(log.has("warning rmt db execute exit by notify, desc: sync, op: 4"));
  EXPECT_TRUE(log.has("warning rmt db execute exit by notify, desc: queued, op: 4"));
  pass.get();
  // The connection whose heartbeat was cut off left the list as a failed one; Stop closed the
  // rest.
  EXPECT_TRUE(c->IdleSockets().empty());
  // Afterwards nothing is sent.
  const size_t sent = fake.packageCount();
  EXPECT_EQ(c->Execute("select 3"), -1);
  // Execute tests the stop event before it asks for a connection, so the package count stays the
  // same.
  EXPECT_EQ(fake.packageCount(), sent);
}

}  // namespace
