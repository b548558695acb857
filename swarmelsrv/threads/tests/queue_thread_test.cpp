#include "swarmelsrv/threads/download_thread.h"
#include "swarmelsrv/threads/queue_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/little_endian.h"
#include "platform/tests/test_dir.h"
#include "platform/win_error.h"
#include "swarmelsrv/store/folder_db.h"
#include "swarmelsrv/store/folder_store.h"
#include "swarmelsrv/threads/engine_ports.h"
#include "swarmelsrv/threads/server_thread.h"

namespace swarmelsrv {
namespace {

LiveLogTarget quiet() { return LiveLogTarget{0x7F000001, 9, "kx-queue-thread-test-no-viewer"}; }

QueueMessage message(uint16_t tag, bool sync, uint8_t id) {
  uint8_t content[16];
  std::memset(content, id, 16);
  return QueueMessage::make(tag, sync, content);
}

// Posts made before the thread runs wait for its loop and then arrive (the pending synchronous
// message is answered before the entries of the same wait); an unhooked thread answers as an
// empty folder table does.
TEST(QueueThread, EarlyPostsWaitForTheLoopAndUnhookedAnswersAreThoseOfAnEmptyTable) {
  DownloadThread t(quiet(), 50, 10);
  std::vector<std::string> seen;
  t.set_handler([&](QueueMessage& m, bool sync) -> uint32_t {
    seen.push_back(std::to_string(m.tag()) + (sync ? "s" : "a") + std::to_string(m.bytes[8]));
    return sync ? 40 + m.bytes[8] : 0;
  });
  std::thread early([&] { EXPECT_EQ(t.post_async(message(kTagFolderAdded, false, 1)), 0u); });
  ASSERT_EQ(t.startAlone("test-dl"), 0u);
  early.join();
  QueueMessage fr = message(kTagFolderRemoved, true, 2);
  EXPECT_EQ(t.post_sync(fr), 0u);
  EXPECT_EQ(fr.word(), 42u);
  t.requestStop();
  t.joinAlone();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(kTagFolderAdded) + "a1",
                                            std::to_string(kTagFolderRemoved) + "s2"}));

  ServerThread s(quiet(), 50, 10);
  ASSERT_EQ(s.startAlone("test-srv"), 0u);
  QueueMessage release = message(kTagFolderRemoved, true, 3);
  EXPECT_EQ(s.post_sync(release), 0u);
  EXPECT_EQ(release.word(), QueueThread::kNotInTable);
  s.requestStop();
  s.joinAlone();
  EXPECT_EQ(s.tally().folder_removed, 1u);
}

TEST(QueueThread, UnhookedProgressAnswersNotFoundWithTheRecordCleared) {
  DownloadThread t(quiet(), 50, 10);
  ASSERT_EQ(t.startAlone("test-dl"), 0u);
  QueueMessage pg = message(kTagProgress, true, 7);
  std::memset(pg.bytes + 24, 0xAB, 40);
  EXPECT_EQ(t.post_sync(pg), 0u);
  EXPECT_EQ(pg.word(), platform::kErrorFileNotFound);
  for (int i = 8; i < 40; ++i) ASSERT_EQ(pg.bytes[i], 0) << i;
  EXPECT_EQ(pg.bytes[40], 0xAB);
  t.requestStop();
  t.joinAlone();
}

// A thread that has ended answers 21 at once, synchronous or not: nobody waits for it.
TEST(QueueThread, PostsToAnEndedThreadAreAnsweredNotReadyAtOnce) {
  DownloadThread t(quiet(), 50, 10);
  ASSERT_EQ(t.startAlone("test-dl"), 0u);
  t.requestStop();
  t.joinAlone();
  EXPECT_TRUE(t.ended());
  QueueMessage fr = message(kTagFolderRemoved, true, 1);
  EXPECT_EQ(t.post_sync(fr), platform::kErrorNotReady);
  EXPECT_EQ(fr.word(), platform::kErrorNotReady);
  EXPECT_EQ(t.post_async(message(kTagFolderAdded, false, 1)), platform::kErrorNotReady);
}

// Synchronous posts racing the thread's end from several threads: every one returns, answered
// by the loop (0) or refused as ended (21); none waits for ever.
TEST(QueueThread, SynchronousPostsRacingTheEndAllReturn) {
  for (int round = 0; round < 20; ++round) {
    DownloadThread t(quiet(), 5, 10);
    ASSERT_EQ(t.startAlone("test-dl"), 0u);
    std::atomic<int> answered{0}, refused{0}, other{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
      posters.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          QueueMessage fr = message(kTagFolderRemoved, true, 1);
          const uint32_t rc = t.post_sync(fr);
          (rc == 0 ? answered : rc == platform::kErrorNotReady ? refused : other).fetch_add(1);
          if (i % 8 == 0) t.post_async(message(kTagFolderAdded, false, 2));
        }
      });
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    t.requestStop();
    t.joinAlone();
    for (auto& p : posters) p.join();
    EXPECT_EQ(answered + refused, 200);
    EXPECT_EQ(other, 0);
  }
}

// What the store tells reaches the download and server threads only after the change is on
// disk: the threads' hooks reopen the database file on receipt and find the change there.
TEST(QueueThread, EveryChangeIsOnDiskBeforeTheThreadSeesItsMessage) {
  platform_test::TestDir dir;
  const std::string path = dir.path() + "/swarmelsrv.fdb";
  DownloadThread download(quiet(), 20, 10);
  ServerThread server(quiet(), 20, 10);
  // Status on disk of the content id that a message names; 0xFF when not live there.
  auto on_disk = [&](const uint8_t* content_id) {
    FolderDb db;
    uint8_t status = 0xFF;
    db.open(path, [&](FolderRecord& r) {
      if (std::memcmp(r.content_id(), content_id, 16) == 0) status = r.status();
      return 0;
    }, FolderDb::Access::kReadOnly);
    return status;
  };
  std::mutex mutex;
  std::vector<std::string> seen;
  auto hook = [&](const char* who) {
    return [&, who](QueueMessage& m, bool) -> uint32_t {
      const uint8_t* cid = m.tag() == kTagFolderAdded ? m.bytes + 24 : m.bytes + 8;
      const uint8_t disk = on_disk(cid);
      std::lock_guard g(mutex);
      seen.push_back(std::string(who) + ":" + std::to_string(m.tag() == kTagFolderAdded ? m.bytes[56] : 0) + "/" +
                     std::to_string(disk));
      return QueueThread::kNotInTable;
    };
  };
  download.set_handler(hook("dl"));
  server.set_handler(hook("srv"));
  ASSERT_EQ(download.startAlone("test-dl"), 0u);
  ASSERT_EQ(server.startAlone("test-srv"), 0u);

  EnginePorts ports(download, server);
  TrackerList trackers;
  std::atomic<uint32_t> cpn{1};
  FolderStore store;
  store.connect(&ports, nullptr, &trackers, &cpn);
  store.prepare({}, {});
  ASSERT_EQ(store.open(path), 0u);
  uint8_t folder[16], content[16];
  std::memset(folder, 1, 16);
  std::memset(content, 9, 16);
  FolderStore::NewFolder f;
  f.owner_id = 0x004D4152564F4C44ull;
  f.folder_id = folder;
  f.content_id = content;
  f.root = u"/games/disk";
  // One change at a time, each waited for, so the disk holds exactly that change on receipt.
  auto told = [&](size_t n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard g(mutex);
        if (seen.size() >= n) return true;
      }
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ASSERT_EQ(store.add_folder(f), 0u);  // "fa" of status 0
  ASSERT_TRUE(told(1));
  ASSERT_EQ(store.begin_folder_download(folder, 10, 10, 0), 0u);  // "fa" of status 2
  ASSERT_TRUE(told(2));
  ASSERT_EQ(store.stop_folder(folder), 0u);  // "fr" and the release of status 10
  ASSERT_EQ(store.restart_folder(folder), 0u);  // "fa" of status 2 again
  ASSERT_TRUE(told(5));
  ASSERT_EQ(store.remove_by_folder_id(folder), 0u);  // "fr", then the release
  download.requestStop();
  server.requestStop();
  download.joinAlone();
  server.joinAlone();
  EXPECT_EQ(seen, (std::vector<std::string>{"dl:0/0", "dl:2/2", "dl:0/10", "srv:0/10", "dl:2/2",
                                            "dl:0/255", "srv:0/255"}));
}

}  // namespace
}  // namespace swarmelsrv
