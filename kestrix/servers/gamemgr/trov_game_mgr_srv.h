// TrovGameMgrSrv: the client of the café's game-menu manager. It writes downloaded games into
// the manager's game database (tGameList, and a tLocalClicks record on newer diskless servers),
// changes a game's download path there, tells every enabled game-menu server about manually
// added and deleted games, and reads click data from the game-menu server (click_queries.h).
//
// Contract:
//  - MakeShared creates the game database client (gameDbIp:gameDbPort, 127.0.0.1:12001), then the
//    server database client (127.0.0.1:13001); both start working at once. Stop stops both and
//    ends every wait of this object; afterwards every call fails fast without sending.
//  - UpsertGame: the upsert (up to 3 retried passes), the click record when IsGreaterThan23946
//    (up to 3 passes), the SELECT of the game (false when it fails), then two queued statements:
//    the INSERT for a new game or the UPDATE for an existing one, and the galias/gprogress/gconfig
//    UPDATE. The upsert's and click record's results do not decide the return value.
//  - AddGame: UpsertGame, then SendManualAdd when [config] nodesync is not 0, "[into db]game: .."
//    on success; any exception is logged "[into new db] unknown error." and gives false.
//  - Broadcast: the enabled servers' addresses from tServerIpMng (3 tries, waitMs apart), then one
//    connection per server to menuServerPort in parallel (oneTBB tasks in an isolated arena), the
//    packages sent in order on it, each answered into a 40-byte buffer; the call waits for all.
//    No server: one "broadcast msg err,cmd={}" line per package, nothing sent.
//  - Addresses are the tServerIpMng integers: the in-memory IPv4 bytes read as a little-endian
//    u32 (127.0.0.2 is 33554559).
//
// Thread-safety: every member may be called from any thread; the click cache (used by
// GetGameSvrClicks) belongs to one caller thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrix/catalogue/records/game_records.h"
#include "kestrix/servers/remotedb/remote_db_util.h"

namespace platform {
class Event;
}

namespace kestrix {

// Where the manager's services listen and how long the client waits. Defaults are the
// protocol's; scripts shorten the waits through [servers] of the timing file
// (gamemgr_retry_wait_ms, gamemgr_click_cache_seconds, and the remote database keys).
struct GameMgrSettings {
  std::string gameDbIp = "127.0.0.1";
  uint16_t gameDbPort = 12001;
  std::string serverDbIp = "127.0.0.1";
  uint16_t serverDbPort = 13001;
  uint16_t menuServerPort = 12000;  // broadcasts (every server) and click times (the game-menu server)
  uint16_t menuDbPort = 12001;      // the game-menu server's game database (server clicks)
  int connectSeconds = 2;
  uint32_t retryWaitMs = 100;
  int64_t clickCacheSeconds = 7200;
  RemoteDbTiming db;
  std::function<int64_t()> now;                 // seconds since 1970; empty: time()
  std::function<std::string()> gameServerIp;    // empty: GetGameServerIp()

  static GameMgrSettings FromTimingFile();
  int64_t Now() const;
  std::string GameServerIp() const;
  TransportTiming Transport(std::shared_ptr<platform::Event> stop) const;
};

// One built package, exactly its total length.
using BuiltPackage = std::vector<uint8_t>;
using PackageList = std::vector<std::shared_ptr<const BuiltPackage>>;

class TrovGameMgrSrv {
 public:
  static std::shared_ptr<TrovGameMgrSrv> MakeShared(GameMgrSettings settings = GameMgrSettings::FromTimingFile());
  explicit TrovGameMgrSrv(GameMgrSettings settings);
  ~TrovGameMgrSrv();
  TrovGameMgrSrv(const TrovGameMgrSrv&) = delete;
  TrovGameMgrSrv& operator=(const TrovGameMgrSrv&) = delete;

  bool AddGame(const dbformat& game);
  bool UpsertGame(const dbformat& game);
  void UpdateDownPath(uint32_t gid, const std::u16string& path);
  void SendManualAdd(const dbformat& game);
  void BroadcastDeleteGame(uint32_t gid, bool deleteFiles);
  void Broadcast(const PackageList& packages);
  void GetServerIps(std::set<uint32_t>& out);
  void SendToServer(uint32_t address, const PackageList& packages);
  void Stop();

  const GameMgrSettings& settings() const { return settings_; }
  const std::shared_ptr<RemoteDbUtil>& gameDb() const { return gameDb_; }
  const std::shared_ptr<RemoteDbUtil>& serverDb() const { return serverDb_; }

 private:
  friend void GetGameSvrClicks(TrovGameMgrSrv& client, const std::list<uint32_t>& gids,
                               std::map<uint32_t, uint32_t>& out);
  // Waits up to retryWaitMs; true when the stop came first.
  bool pause() const;

  const GameMgrSettings settings_;
  const std::shared_ptr<platform::Event> stop_;
  int64_t lastClickRefresh_ = 0;
  std::map<uint32_t, uint32_t> clickCache_;
  std::shared_ptr<RemoteDbUtil> gameDb_;
  std::shared_ptr<RemoteDbUtil> serverDb_;
};

// The dotted text of a tServerIpMng address integer, and back (0 for a text that is none).
std::string ServerAddressText(uint32_t address);
uint32_t ServerAddressValue(const std::string& dotted);

}  // namespace kestrix
