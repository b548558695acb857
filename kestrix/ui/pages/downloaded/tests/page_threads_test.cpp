// The page with its worker: loads handed over and acknowledged, reloads on request, the
// deletion round trip, the folder-deletion threads, and pages ending while a load runs.
#include <atomic>
#include <chrono>
#include <thread>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/ui/dialogs/del_game_tip.h"
#include "kestrix/ui/pages/downloaded/downloaded_worker.h"
#include "kestrix/ui/pages/downloaded/tests/page_fixture.h"
#include "kestrix/ui/shell/um_messages.h"

namespace downloaded_test {
namespace {

using downloaded_page_threads = PageTest;

template <typename Pred>
bool Within(Pred pred, int ms = 5000) {
  return QTest::qWaitFor(pred, ms);
}

// The worker waits for its next reload (past the resets that follow its first load).
bool WorkerIdle(const DownloadedShared& s) {
  return Within([&] { return s.reload->waitingThreads() == 1; });
}

TEST_F(downloaded_page_threads, TheWorkerHandsOverLoadsAndReloadsOnRequest) {
  Insert({{1, "a", 7}, {2, "b"}});
  Make({}, true);
  ASSERT_TRUE(Within([&] { return page->ShownRows().size() == 2; }));
  EXPECT_TRUE(page->Shared()->firstLoadDone.load());
  ASSERT_TRUE(Within([&] { return page->Shared()->listAck->isSet(); }));

  Insert({{3, "c"}});
  ASSERT_TRUE(WorkerIdle(*page->Shared()));
  const uint64_t loads = page->Shared()->LoadsPut();
  page->RequestReload();
  // The reload no longer includes the game being deleted.
  ASSERT_TRUE(Within([&] { return page->Shared()->LoadsPut() > loads && RowOf(3) >= 0; }));
  EXPECT_EQ(RowOf(1), -1);
  EXPECT_EQ(page->ShownRows().size(), 2u);
}

TEST_F(downloaded_page_threads, ALoadNotTakenIsPostedAgainUntilTheAcknowledgement) {
  Insert({{1, "a"}});
  auto shared = std::make_shared<DownloadedShared>(AppShell::PageSlot(3), Deps().timing);
  SlotRecorder slot(AppShell::PageSlot(3));
  int loads = 0;
  platform::Thread worker([&, shared] {
    RunDownloadedWorker(shared, [&](bool) {
      ++loads;
      return std::vector<LocalGameRecord>(1);
    });
  });
  ASSERT_TRUE(Within([&] { return slot.messages.size() >= 3; }));  // re-posted every 50 ms
  for (const auto& m : slot.messages) EXPECT_EQ(m.msg, UM_LIST_DATA_READY);
  std::vector<LocalGameRecord> taken;
  ASSERT_TRUE(shared->TakeLoaded(taken));
  EXPECT_FALSE(shared->TakeLoaded(taken));
  shared->listAck->set();
  QTest::qWait(150);
  QCoreApplication::processEvents();
  const size_t posts = slot.messages.size();
  QTest::qWait(150);
  QCoreApplication::processEvents();
  EXPECT_EQ(slot.messages.size(), posts);  // acknowledged: no more posts
  EXPECT_EQ(loads, 1);

  shared->deleteRequest->set();  // turned into UM_DELETE_GAMES, the acknowledgement awaited
  ASSERT_TRUE(Within([&] { return slot.messages.back().msg == UM_DELETE_GAMES; }));
  shared->deleteAck->set();
  ASSERT_TRUE(Within([&] { return !shared->deleteAck->isSet(); }));  // taken and reset by the worker
  shared->quit->set();
  EXPECT_TRUE(worker.joinFor(2000));
}

TEST_F(downloaded_page_threads, ADeletionRequestReachesTheHookAndIsAcknowledged) {
  Insert({{1, "a"}});
  int carried = 0;
  DownloadedHooks hooks;
  hooks.carryOutDeletion = [&](CDownOkGameDlg& p) {
    ++carried;
    p.Shared()->deleteAck->set();
  };
  Make(hooks, true);
  ASSERT_TRUE(Within([&] { return page->ShownRows().size() == 1; }));
  ASSERT_TRUE(WorkerIdle(*page->Shared()));
  page->Shared()->deleteRequest->set();
  ASSERT_TRUE(Within([&] { return carried == 1 && !page->Shared()->deleteAck->isSet(); }));
}

TEST_F(downloaded_page_threads, AnotherThreadClosesTheDeletionTipThroughThePage) {
  Make();
  page->show();
  page->Tip()->open();
  ASSERT_TRUE(page->Tip()->isVisible());
  std::shared_ptr<DownloadedShared> shared = page->Shared();
  std::thread([shared] { shared->CloseTipLater(); }).join();
  ASSERT_TRUE(Within([&] { return !page->Tip()->isVisible(); }));
  std::thread([shared] { shared->CloseTipLater(); }).join();  // no tip on show: nothing happens
  QCoreApplication::processEvents();
  EXPECT_FALSE(page->Tip()->isVisible());
}

TEST_F(downloaded_page_threads, TimerOneClosesEndedFolderThreadsAndTheEndAbandonsRunningOnes) {
  Insert({{1, "a"}});
  DownloadedDeps deps = Deps();
  deps.timing.cleanupMs = 20;
  deps.timing.stopWaitMs = 50;
  page = std::make_unique<CDownOkGameDlg>(deps);
  auto shared = page->Shared();
  platform::Thread quick([] {});
  std::shared_ptr<platform::Event> quit = shared->quit;
  std::atomic<bool> slowAbandoned{true};
  // A deletion that returns once the page's end sets quit: joined, not abandoned.
  platform::Thread slow([quit, &slowAbandoned] {
    quit->wait();
    slowAbandoned = platform::Thread::currentIsAbandoned();
  });
  // One that does not stop in time: abandoned, and it sees it.
  auto release = std::make_shared<platform::Event>(platform::EventReset::Manual);
  auto stuckAbandoned = std::make_shared<std::atomic<int>>(-1);
  platform::Thread stuck([release, stuckAbandoned] {
    release->wait();
    *stuckAbandoned = platform::Thread::currentIsAbandoned();
  });
  shared->AddFolderThread(std::move(quick));
  shared->AddFolderThread(std::move(slow));
  shared->AddFolderThread(std::move(stuck));
  ASSERT_TRUE(Within([&] { return shared->FolderThreadCount() == 2; }));
  page.reset();
  EXPECT_EQ(shared->FolderThreadCount(), 0u);
  EXPECT_TRUE(shared->quit->isSet());
  EXPECT_FALSE(slowAbandoned);
  release->set();
  ASSERT_TRUE(Within([&] { return *stuckAbandoned != -1; }));
  EXPECT_EQ(*stuckAbandoned, 1);
}

TEST_F(downloaded_page_threads, APageEndedDuringALoadEndsItsWorkerWithoutReachingThePage) {
  std::vector<Game> games;
  for (uint32_t g = 1; g <= 12000; ++g) games.push_back({g, "g"});
  Insert(games);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    clicks->Block();
    Make({}, true);
    std::shared_ptr<DownloadedShared> shared = page->Shared();
    ASSERT_TRUE(Within([&] { return clicks->Waiting(); }));
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      clicks->Release();
    });
    if (round == 1) {
      // The second time the page ends by UM_APP_EXIT first, as the main window's exit does.
      LogCapture log;
      Send(UM_APP_EXIT);
      EXPECT_TRUE(log.has("info download ok dlg close"));
      EXPECT_EQ(serversStopped, 1);
      EXPECT_TRUE(shared->quit->isSet());
    }
    page.reset();  // waits for the worker, which stops asking after the batch in flight
    release.join();
    EXPECT_TRUE(shared->quit->isSet());
    EXPECT_EQ(shared->LoadsPut(), 0u);  // a load cut short by the end is never handed over
    EXPECT_LE(clicks->TimeCalls().size(), size_t(round + 1));
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace downloaded_test
