// DownloadThread with its core attached, on its own thread: messages posted from another thread,
// connects that complete through the thread's port, the progress record and the exit's drain.
#include "swarmelsrv/threads/download_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/little_endian.h"
#include "platform/win_error.h"

namespace swarmelsrv {
namespace {

// Every connect is refused through the port, as the connection library reports it.
class RefusingNet final : public PeerNet {
 public:
  std::atomic<int> connects{0};
  uint32_t connect(uint64_t, platform::CompletionPort* p, uintptr_t key, swarmelconn::VOverlapped* ov) override {
    ++connects;
    ov->code = 10061;
    ov->socket = -1;
    (void)p->post(0, key, ov);
    return 997;
  }
  int bind(int64_t, platform::CompletionPort*, uintptr_t) override { return -1; }
  int receive(int64_t, char*, uint32_t, swarmelconn::VOverlapped*) override { return -1; }
  int send(int64_t, const char*, uint32_t) override { return -1; }
  void close(int64_t) override {}
  bool peer_address(int64_t, uint32_t*) override { return false; }
  std::string peer_text(uint64_t node) override { return std::to_string(node); }
};

class NoFolders final : public DownloadFolders {
 public:
  bool lookup(const uint8_t*, FolderFacts&) override { return false; }
  uint32_t set_status(const uint8_t*, uint32_t) override { return 0; }
};

TEST(DownloadThreadTest, MessagesFromOtherThreadsReachTheCoreAndRefusedConnectsRetryUntilDeleted) {
  ManualMsClock clock(1000000);
  RefusingNet net;
  NoFolders folders;
  std::atomic<uint32_t> zero{0}, limit{8}, lan{1}, maxc{4};
  std::atomic<uint64_t> node{1};
  std::atomic<uint32_t> more{0};
  std::vector<uint32_t> gateways;
  const uint8_t key[] = "0123456789abcdef0123456789abcdef";
  const Rc4Key cipher(key, 32);
  DownloadThread t(LiveLogTarget{0x7F000001, 9, "kx-download-thread-test-no-viewer"}, 5, 5);
  DownloadContext ctx;
  ctx.net = &net;
  ctx.folders = &folders;
  ctx.settings = {&zero, &limit, &zero, &lan, &zero, &maxc, &node, &gateways, &more};
  ctx.cipher = &cipher;
  ctx.clock = &clock;
  ctx.timing.passIntervalMs = 10;
  t.attach(std::move(ctx));
  ASSERT_EQ(t.startAlone("test-dl"), 0u);

  uint8_t id[16];
  std::memset(id, 0x44, 16);
  QueueMessage fa = QueueMessage::make(kTagFolderAdded, false);
  std::memcpy(fa.bytes + 24, id, 16);
  platform::storeU64(fa.bytes + 40, 1000);
  platform::storeU64(fa.bytes + 48, 1000);
  ASSERT_EQ(t.post_async(fa), 0u);
  QueueMessage sa = QueueMessage::make(kTagSourceAdded, false, id);
  platform::storeU64(sa.bytes + 24, 0x1234);
  ASSERT_EQ(t.post_async(sa), 0u);

  // A pending synchronous message is answered before the entries of its wait: ask until the
  // posted folder has arrived.
  QueueMessage known;
  for (int i = 0; i < 200; ++i) {
    known = QueueMessage::make(kTagProgress, true, id);
    ASSERT_EQ(t.post_sync(known), 0u);
    if (known.word() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(known.word(), 0u);
  EXPECT_EQ(platform::loadU64(known.bytes + 8 + 16), 1000u);
  QueueMessage unknown = QueueMessage::make(kTagProgress, true);
  std::memset(unknown.bytes + 8, 0x77, 48);
  ASSERT_EQ(t.post_sync(unknown), 0u);
  EXPECT_EQ(unknown.word(), platform::kErrorFileNotFound);
  for (int i = 8; i < 40; ++i) ASSERT_EQ(unknown.bytes[i], 0) << i;

  // The clock runs on this thread; the loop's ticks see it move. Three refusals delete the record.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (t.counters()->records.load() != 0 && std::chrono::steady_clock::now() < deadline) {
    clock.advance(4096);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(net.connects.load(), 3);
  EXPECT_EQ(t.counters()->records.load(), 0u);
  t.requestStop();
  t.joinAlone();
}

}  // namespace
}  // namespace swarmelsrv
