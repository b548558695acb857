// The game service of the process: which kind of game-menu system the café runs, chosen by the
// first call that finds the game-menu server on this PC and a kind that applies, then kept for
// the life of the process.
//
// Contract:
//  - GetGameService(): empty while the game-menu server is not this PC (IsGameServerLocal, asked
//    at every call, also once a service exists; a service chosen earlier stays in the holder).
//    Else the chosen service; while none is chosen, "config.ini" beside the program and the
//    service states are read again (ApplyGameServiceRules) and, when no rule applies, the error
//    "unknown game service." is logged, at every such call. After EndGameService(true) it is
//    empty without choosing again. Never throws (a failure to build the service is logged and
//    counts as no service).
//  - ReadCloudServers(): [gamedb] of config.ini (read whole, at most 1 MiB; a missing, empty,
//    oversized or unreadable file gives no keys): mainip, broadcastips split at every ";" (empty
//    pieces skipped, nothing trimmed), dport (default 11550) and bport (default 12000), decimal
//    or "0x" hexadecimal; a value that is no number keeps the default; the ports are cut to 16
//    bits.
//  - ApplyGameServiceRules(): the kind the rules give now, with a one-line reason: cloud when
//    mainip is not empty; else d9929 when "trovgamemgr64" runs; else r7625 when that service's
//    state cannot be read (0) and "qelupdate" runs; else none. Builds nothing.
//  - EndGameService(release): under the exclusive lock the service is stopped (Stop) when one
//    exists; with `release` the holder lets go of it (freed outside the lock once no caller
//    holds it) and no service is chosen again. Joins stage ServerClients of the shutdown
//    sequence when the first service is chosen.
//  - WaitGameServiceIdle(timeoutMs): for programs that end right after announcing: waits until
//    the chosen service's queued statements have run (d9929: the manager's game database queue;
//    r7625: the game-DB client's queue); true at once without a service or for the cloud kind;
//    false after the time-out.
//
// Thread-safety: every function may be called from any thread. The holder is guarded by one
// RwSpinLock: readers copy the pointer under the shared lock; the choice (file read, service
// queries, construction) runs under the exclusive lock while other callers spin. Announcements
// run on the caller's copy, outside the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/servers/service/game_service.h"

namespace kestrix {

inline constexpr const char* kR7625UpdateService = "qelupdate";
inline constexpr uint16_t kDefaultCloudDport = 11550;
inline constexpr uint16_t kDefaultCloudBport = 12000;

enum class GameServiceKind { None, Cloud, D9929, R7625 };

// "none", "cloud", "d9929", "r7625".
const char* GameServiceKindName(GameServiceKind kind);
GameServiceKind KindOfGameService(const GameService* service);

struct CloudServers {
  std::u16string main;
  std::vector<std::u16string> broadcast;
  uint16_t dport = kDefaultCloudDport;
  uint16_t bport = kDefaultCloudBport;
};

struct GameServiceRule {
  GameServiceKind kind = GameServiceKind::None;
  std::string reason;
  CloudServers cloud;  // the settings read (the cloud kind's servers)
};

CloudServers ReadCloudServers();
GameServiceRule ApplyGameServiceRules();
std::shared_ptr<GameService> GetGameService();
void EndGameService(bool release);
bool WaitGameServiceIdle(uint32_t timeoutMs);

// Tests only: empties the holder (stopping nothing) so that the next call chooses again.
void ResetGameServiceForTest();
// Tests only: makes `service` the chosen one (the game-menu server must still be this PC).
void InstallGameServiceForTest(std::shared_ptr<GameService> service);

}  // namespace kestrix
