/*
 * Chooses, keeps and ends the one game service of the process. When none is held, GetGameService
 * has ApplyGameServiceRules pick a kind from the settings and service states, and build turns that
 * kind into an object; later callers get copies of the pointer. EndGameService stops the service
 * and, on release, closes the holder to further choices. The state they share is one Holder, read
 * and changed under its lock.
 */
#include "kestrix/servers/choice/game_service_choice.h"

#include <exception>

#include <fmt/format.h>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/ini_file.h"
#include "kestrix/common/log.h"
#include "kestrix/common/service_query.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/string_tokenizer.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/choice/game_service_d9929.h"
#include "kestrix/servers/choice/game_service_r7625.h"
#include "kestrix/servers/cloud/game_service_trovcloud.h"
#include "kestrix/servers/diskless/diskless_servers.h"
#include "kestrix/servers/r7625/cdb_mgr.h"
#include "kestrix/servers/service/rw_spin_lock.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {

constexpr uint64_t kMaxConfigBytes = 1 << 20;
constexpr uint32_t kStateRunning = 4;

struct Holder {
  RwSpinLock lock;
  std::shared_ptr<GameService> service;  // guarded by lock
  // Set on release, when service becomes null as well; this flag is what tells "closed" from "not
  // chosen yet".
  bool ended = false;                    // guarded by lock
  // Stays set through the test functions below, so the shutdown step is registered at most once
  // per process.
  bool registered = false;               // guarded by lock
};

// Never destroyed: announcing threads may still ask during the process end; the service itself
// is let go by the shutdown sequence.
Holder& holder() {
  static Holder* const h = new Holder;
  return *h;
}

// Only the cloud kind uses the rule's settings. None gives null, which GetGameService reports as
// an unknown service.
std::shared_ptr<GameService> build(const GameServiceRule& rule) {
  switch (rule.kind) {
    case GameServiceKind::Cloud:
      return std::make_shared<GameService_trovcloud>(rule.cloud.main, rule.cloud.broadcast, rule.cloud.dport,
                                                     rule.cloud.bport);
    case GameServiceKind::D9929:
      return std::make_shared<GameService_d9929>();
    case GameServiceKind::R7625:
      return std::make_shared<GameService_r7625>();
    case GameServiceKind::None:
      break;
  }
  return nullptr;
}

}  // namespace

const char* GameServiceKindName(GameServiceKind kind) {
  switch (kind) {
    case GameServiceKind::Cloud:
      return "cloud";
    case GameServiceKind::D9929:
      return "d9929";
    case GameServiceKind::R7625:
      return "r7625";
    case GameServiceKind::None:
      break;
  }
  return "none";
}

// Goes by the object's real class, so a service installed by a test that is none of the three
// gives None. A null pointer gives None too, since dynamic_cast of null is null.
GameServiceKind KindOfGameService(const GameService* service) {
  if (dynamic_cast<const GameService_trovcloud*>(service)) return GameServiceKind::Cloud;
  if (dynamic_cast<const GameService_d9929*>(service)) return GameServiceKind::D9929;
  if (dynamic_cast<const GameService_r7625*>(service)) return GameServiceKind::R7625;
  return GameServiceKind::None;
}

// An empty main is how the caller learns that there is no cloud setup; every early return leaves
// it empty and the ports at their defaults.
CloudServers ReadCloudServers() {
  CloudServers out;
  std::string bytes;
  const std::string path = ConfigIniPath();
  const uint32_t rc = platform::readWholeFile(path, kMaxConfigBytes, bytes);
  if (rc != 0) {
    // A PC without the file is an ordinary case and stays silent; other read errors are logged,
    // then treated the same way.
    if (rc != platform::kErrorFileNotFound && rc != platform::kErrorPathNotFound)
      kxlog()->warn("read {} for the game service failed, err={}", path, rc);
    return out;
  }
  IniFile ini;
  if (!ini.LoadData(bytes)) {
    kxlog()->warn("{} cannot be parsed for the game service", path);
    return out;
  }
  out.main = Utf8ToWide(ini.GetValue("gamedb", "mainip").value_or(""));
  if (out.main.empty()) return out;
  for (StringTokenizer t(Utf8ToWide(ini.GetValue("gamedb", "broadcastips").value_or("")), u";"); t.Next();)
    out.broadcast.push_back(t.Token());
  // The cast keeps the low 16 bits: 65546 would become 10.
  out.dport = static_cast<uint16_t>(ini.GetLongValue("gamedb", "dport", kDefaultCloudDport));
  out.bport = static_cast<uint16_t>(ini.GetLongValue("gamedb", "bport", kDefaultCloudBport));
  return out;
}

// The first rule that applies wins, so with a mainip no service state is queried. The settings
// read stay in the rule for build to use.
GameServiceRule ApplyGameServiceRules() {
  GameServiceRule rule;
  rule.cloud = ReadCloudServers();
  if (!rule.cloud.main.empty()) {
    rule.kind = GameServiceKind::Cloud;
    rule.reason = fmt::format("config.ini [gamedb] mainip={} ({} broadcast address(es), dport {}, bport {})",
                              WideToUtf8(rule.cloud.main), rule.cloud.broadcast.size(), rule.cloud.dport,
                              rule.cloud.bport);
    return rule;
  }
  const uint32_t manager = QueryServiceState(kGameServerService);
  // Any other state but 0 settles the matter: a manager in state 1 leads to None, and the update
  // service is not even asked.
  if (manager == kStateRunning) {
    rule.kind = GameServiceKind::D9929;
    rule.reason = fmt::format("no [gamedb] mainip; service {} is running", kGameServerService);
    return rule;
  }
  // Only a manager whose state cannot be read leaves room for the other product.
  const uint32_t update = manager == 0 ? QueryServiceState(kR7625UpdateService) : 0;
  if (manager == 0 && update == kStateRunning) {
    rule.kind = GameServiceKind::R7625;
    rule.reason = fmt::format("no [gamedb] mainip; the state of {} cannot be read and {} is running",
                              kGameServerService, kR7625UpdateService);
    return rule;
  }
  rule.reason = manager == 0 ? fmt::format("no [gamedb] mainip; the state of {} cannot be read and {} is not running "
                                           "(state {})",
                                           kGameServerService, kR7625UpdateService, update)
                             : fmt::format("no [gamedb] mainip; service {} is not running (state {})",
                                           kGameServerService, manager);
  return rule;
}

std::shared_ptr<GameService> GetGameService() {
  Holder& h = holder();
  try {
    // The shared hold is enough once a service exists, so announcing threads do not block each
    // other. The pointer is copied while the lock is held, which keeps the object alive if
    // EndGameService lets go of it right after.
    RwSpinGuard guard(h.lock, RwSpinGuard::Mode::Shared);
    // Comes before the look at the held service, so a service chosen earlier is not handed out
    // once this PC stops being the server.
    if (!IsGameServerLocal()) return nullptr;
    if (h.service) return h.service;
    guard.upgrade();
    // Another caller may have chosen while this one waited for the exclusive hold.
    if (h.service || h.ended) return h.service;
    h.service = build(ApplyGameServiceRules());
    // Nothing is stored in this case, so the next call goes through the rules again.
    if (!h.service) {
      kxlog()->error("unknown game service.");
      return nullptr;
    }
    if (!h.registered) {
      // Set before the registration, so a throw from it is not followed by a second attempt.
      h.registered = true;
      RegisterShutdown(ShutdownStage::ServerClients, "GameService", [](bool release) { EndGameService(release); });
    }
    return h.service;
  } catch (const std::exception& e) {
    kxlog()->error("choose game service failed: {}", e.what());
    return nullptr;
  }
}

void EndGameService(bool release) {
  Holder& h = holder();
  // Declared outside the block so that it outlives the guard: the swap happens under the lock, the
  // destructor runs after it.
  std::shared_ptr<GameService> released;
  {
    RwSpinGuard guard(h.lock, RwSpinGuard::Mode::Exclusive);
    try {
      // New callers of GetGameService wait until Stop returns, but a thread that already has its
      // copy may be inside the service at the same time.
      if (h.service) h.service->Stop();
    } catch (const std::exception& e) {
      kxlog()->error("stop game service failed: {}", e.what());
    }
    // Done even when Stop threw. Without release the stopped service stays in the holder, and
    // GetGameService goes on handing it out.
    if (release) {
      h.ended = true;
      released.swap(h.service);
    }
  }
  // Freed here, outside the lock, unless an announcement still holds it.
}

bool WaitGameServiceIdle(uint32_t timeoutMs) {
  std::shared_ptr<GameService> service;
  {
    RwSpinGuard guard(holder().lock, RwSpinGuard::Mode::Shared);
    // Only the copy is made under the lock; the wait below can last the whole time-out and must
    // not hold up other callers.
    service = holder().service;
  }
  switch (KindOfGameService(service.get())) {
    case GameServiceKind::D9929: {
      const std::shared_ptr<TrovGameMgrSrv> mgr = DisklessServers::Instance().gameMgr();
      // Without a manager there is no queue to wait for, which counts as idle.
      return !mgr || mgr->gameDb()->WaitQueueIdle(timeoutMs);
    }
    case GameServiceKind::R7625:
      return CDBmgr::Instance().WaitQueueIdle(timeoutMs);
    default:
      return true;
  }
}

void ResetGameServiceForTest() {
  Holder& h = holder();
  // Declared before the guard, so it is destroyed after it and the old service's destructor runs
  // outside the lock.
  std::shared_ptr<GameService> released;
  RwSpinGuard guard(h.lock, RwSpinGuard::Mode::Exclusive);
  released.swap(h.service);
  // Reopens a holder that EndGameService(true) has closed.
  h.ended = false;
  guard.unlock();
}

void InstallGameServiceForTest(std::shared_ptr<GameService> service) {
  Holder& h = holder();
  std::shared_ptr<GameService> released;
  RwSpinGuard guard(h.lock, RwSpinGuard::Mode::Exclusive);
  released.swap(h.service);
  // A service placed here does not bring the shutdown step with it: GetGameService returns it
  // before it gets to the registration. A null pointer leaves the holder empty, so the next call
  // chooses by the rules.
  h.service = std::move(service);
  h.ended = false;
  guard.unlock();
}

}  // namespace kestrix
