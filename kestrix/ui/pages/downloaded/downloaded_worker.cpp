#include "kestrix/ui/pages/downloaded/downloaded_worker.h"

#include "kestrix/ui/kit/acknowledged_post.h"
#include "kestrix/ui/pages/downloaded/downloaded_shared.h"
#include "kestrix/ui/shell/um_messages.h"
#include "platform/waitable.h"

namespace {

void LoadAndHandOver(DownloadedShared& s, const LocalGamesLoad& load) {
  if (s.quit->isSet()) return;
  std::vector<LocalGameRecord> records = load(!s.firstLoadDone.load());
  if (s.quit->isSet()) return;  // a load cut short by the page's end is not handed over
  s.listAck->reset();
  s.PutLoaded(std::move(records));
  PostUntilAcknowledged(*s.quit, *s.listAck, s.timing.repostMs, [&s] {
    s.PostToPage(UM_LIST_DATA_READY);
    return true;
  });
}

}  // namespace

void RunDownloadedWorker(const std::shared_ptr<DownloadedShared>& shared, const LocalGamesLoad& load) {
  if (!shared) return;
  DownloadedShared& s = *shared;
  LoadAndHandOver(s, load);
  // Only the reload asked during the first load is spent; a delete request is never dropped, or
  // the page's tip would wait for an answer that never comes.
  s.reload->reset();
  for (;;) {
    const uint32_t r = platform::waitForMultiple({s.quit.get(), s.reload.get(), s.deleteRequest.get()}, false,
                                                 s.timing.reloadMs);
    if (r == platform::kWaitObject0) return;
    if (r == platform::kWaitObject0 + 1) {
      s.reload->reset();
      LoadAndHandOver(s, load);
    } else if (r == platform::kWaitObject0 + 2) {
      s.deleteRequest->reset();
      s.PostToPage(UM_DELETE_GAMES);
      for (uint32_t i = 0; i < s.timing.deleteAckTries; ++i) {
        if (s.quit->isSet()) return;
        if (s.deleteAck->wait(s.timing.deleteAckMs)) {
          s.deleteAck->reset();
          break;
        }
      }
    } else if (r == platform::kWaitTimeout) {
      LoadAndHandOver(s, load);
    }
  }
}
