/*
 * Checks the connection limit per endpoint, the stopping and restarting of the pool, and the error
 * codes of a single connector, over real loopback sockets. The fake menu can hold its replies,
 * which keeps connections busy for as long as a test needs. Leases taken straight from the pool
 * must be handed back with their endpoint.
 */
#include "kestrix/servers/cloud/connector_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kestrix/servers/cloud/tests/cloud_fixture.h"

using cloud_test::CloudTest;

using cloud_test::refreshPackage;

TEST_F(CloudTest, AtMostThreeExchangesPerEndpointTheFourthWaitsForARelease) {
  startMenus({"127.0.0.1"});
  auto svc = service("127.0.0.1");
  auto& fake = *menus["127.0.0.1"].b;
  // With replies held, each exchange that got a connection stays in progress, so the limit shows
  // as a steady count.
  fake.hold();
  const auto package = refreshPackage();
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      std::vector<uint8_t> reply;
      EXPECT_EQ(svc->Exchange(u"127.0.0.1", bport, package.data(), package.size(), reply), 40);
      ++done;
    });
  ASSERT_TRUE(fake.waitForRequests(3, 5000));
  // Three requests have arrived; the pause gives a wrongly admitted fourth one time to show up
  // before the counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fake.requests(), 3u);
  EXPECT_EQ(fake.open(), 3u);
  EXPECT_EQ(done, 0);
  fake.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(fake.requests(), 4u);
  EXPECT_EQ(fake.maxConcurrent(), 3u);
  EXPECT_EQ(fake.accepts(), 3u);  // the fourth took a released connection
}

TEST_F(CloudTest, StopWakesAWaiterAndResetRunsThePoolAgain) {
  startMenus({"127.0.0.1"});
  kestrix::ConnectorPool pool;
  std::vector<kestrix::ConnectorPool::Lease> held;
  // Three leases use up the endpoint's limit, so the waiter's Acquire below has to block.
  for (int i = 0; i < 3; ++i) {
    held.push_back(pool.Acquire("127.0.0.1", dport));
    ASSERT_TRUE(held.back().connector);
  }
  std::atomic<bool> woke{false};
  int error = 0;
  std::thread waiter([&] {
    auto lease = pool.Acquire("127.0.0.1", dport);
    error = lease.error;
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke);
  pool.Stop();
  // The join comes before `error` is read: it is a plain int written by the waiter, and only the
  // join orders that write before the read.
  waiter.join();
  EXPECT_EQ(error, -10009);
  // Stopping is a lasting state: a new Acquire fails with the same code instead of waiting, until
  // Reset.
  EXPECT_EQ(pool.Acquire("127.0.0.1", dport).error, -10009);
  for (auto& l : held) pool.Release(l.endpoint, l.connector);

  pool.Reset();
  EXPECT_FALSE(pool.stopped());
  // Reset also forgets the known endpoints, so the count starts again from zero and the next
  // Acquire creates the entry anew.
  EXPECT_EQ(pool.endpointCount(), 0u);
  auto lease = pool.Acquire("127.0.0.1", dport);
  EXPECT_TRUE(lease.connector);
  EXPECT_EQ(pool.endpointCount(), 1u);
  pool.Release(lease.endpoint, lease.connector);
  // The same endpoint keeps its pool; another port has its own.
  EXPECT_EQ(pool.GetPool(0x7F000001, dport), lease.endpoint);
  EXPECT_NE(pool.GetPool(0x7F000001, uint16_t(dport + 1)), lease.endpoint);
}

TEST_F(CloudTest, ConnectorReportsWinsockCodes) {
  pickPortsWithoutMenus();
  kestrix::TcpConnector c;
  EXPECT_EQ(c.connect(0x7F000001, dport, 1000, 500), 10061u);
  EXPECT_FALSE(c.isOpen());

  fakes::FakeCloudMenu silent("127.0.0.1", 0);
  silent.hold();
  // The connection itself succeeds although the fake holds its replies; the 100 ms given here is
  // what ends the read below.
  ASSERT_EQ(c.connect(0x7F000001, silent.port(), 1000, 100), 0u);
  uint8_t buf[8];
  // Nothing comes: the receive time-out reads as 10060, as on Windows.
  EXPECT_EQ(c.readAll(buf, sizeof buf), 0u);
  EXPECT_EQ(c.lastError(), 10060u);
}
