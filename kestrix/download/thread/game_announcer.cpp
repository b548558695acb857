/*
 * Keeps one announcer for the whole process behind a mutex and passes announcements on to it. The
 * pointer is copied under the lock and called after its release, so a slow announcer does not hold
 * up others, and one may itself install a replacement.
 */
#include "kestrix/download/thread/game_announcer.h"

#include <mutex>

#include "kestrix/common/log.h"

namespace kcore {
namespace {

struct AnnouncerSlot {
  std::mutex lock;
  std::shared_ptr<GameAnnouncer> announcer;
};

AnnouncerSlot& slot() {
  static AnnouncerSlot* s = new AnnouncerSlot;  // task threads may announce during exit
  return *s;
}

}  // namespace

void SetGameAnnouncer(std::shared_ptr<GameAnnouncer> announcer) {
  std::lock_guard<std::mutex> lock(slot().lock);
  slot().announcer = std::move(announcer);
}

int NotifyInsertGames(const std::set<uint32_t>& gids) {
  std::shared_ptr<GameAnnouncer> announcer;
  {
    std::lock_guard<std::mutex> lock(slot().lock);
    announcer = slot().announcer;
  }
  if (!announcer) {
    kxlog()->error("can't get game service,notify insert game fail");
    return -1;
  }
  return announcer->NotifyInsertGames(gids);
}

}  // namespace kcore
