// GameService_trovcloud: the game service of a cloud game menu, a main server and any number of
// further servers (config.ini [gamedb] mainip and broadcastips). Announcing a game sends its
// description (CMD_LOCALGAME) to every server at once on dport, uploads its icon file to the main
// server on bport in blocks of 61,440 bytes (CMD_LOCALGAMEICON), then asks the main server to
// refresh (CMD_LOCALGAME_REFRESH), at most once per refresh interval (the first one always).
// Removals and folder moves are not sent to a cloud menu. Every request is one "ryv." package
// exchanged over a pooled connection (ConnectorPool: at most 3 in use per endpoint).
//
// Results of Exchange: the reply's total length (>= 40) when the whole reply arrived; 0 when the
// server closed the connection orderly before the whole reply; -87 for a request that is no
// "ryv." package of its stated length; -13 for a reply header with a wrong magic, a status other
// than 0 or a total length outside 40..65,536; -10009 once the pool is stopped; -11001 for a host
// without an IPv4 address; else minus the Winsock code of the
// failed connect, send or receive (-10061 refused, -10060 time-out). A reply that stops short of
// its declared length is never kept: the connection is closed and the result is minus the error
// (0 after an orderly close), so no tail can be read as the next reply's header. A 0 on a
// connection that served an earlier exchange (the server dropped it while idle) is tried once
// more on a fresh connection. Every failed exchange closes its connection; the connector goes
// back to its pool without a socket.
//
// NotifyInsert: 1 when the main server took the description and at least the icon's first
// block; otherwise the negative result of the description (the main server's 0 counts as -13),
// -2 for a missing icon, -1006 for an unreadable one, -9 when no icon byte was accepted; no
// refresh then. An upload cut after accepted blocks still counts as announced.
//
// Thread-safety: every member may be called from several threads at once (Stop included);
// each description goes to all servers in parallel on oneTBB threads, isolated from any other
// work of the caller's arena; icon blocks and the refresh run on the announcing thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kestrix/servers/cloud/connector_pool.h"
#include "kestrix/servers/service/game_service.h"
#include "kestrix/servers/service/rw_spin_lock.h"
#include "platform/drive_map.h"

namespace kestrix {

// Waits of the cloud service. Defaults are the protocol's; end-to-end scripts shorten them
// through [servers] of the timing file (cloud_connect_ms, cloud_io_ms, cloud_refresh_ms).
struct CloudTiming {
  int connectMs = 1000;
  int ioMs = 2000;
  int64_t refreshIntervalMs = 10000;

  static CloudTiming FromTimingFile();
};

struct CloudOptions {
  CloudTiming timing = CloudTiming::FromTimingFile();
  // Monotonic nanoseconds for the refresh limit (steady clock when empty).
  std::function<int64_t()> nowNs;
  // The drive map that turns the stored folder form into local paths for the icon (read from
  // config.ini beside the program at every announcement when empty).
  std::function<platform::DriveMap()> drives;
};

class GameService_trovcloud : public GameService {
 public:
  static constexpr size_t kIconBlockBytes = 61440;
  static constexpr uint32_t kMaxReplyBytes = 65536;

  GameService_trovcloud(std::u16string mainAddress, const std::vector<std::u16string>& broadcastAddresses,
                        uint16_t dport, uint16_t bport, CloudOptions options = {});
  ~GameService_trovcloud() override;

  void ResetConnections() override;
  void Stop() override;
  int NotifyInsert(std::shared_ptr<dbformat>& row) override;
  int NotifyRemove(uint32_t gid, bool filesDeleted) override;
  int UpdatePath(uint32_t gid, std::u16string folder) override;

  int Exchange(const std::u16string& host, uint16_t port, const uint8_t* package, size_t length,
               std::vector<uint8_t>& reply);
  // The description to every server; the main server's result when it is below 1 (its 0 as
  // -13), else the number of servers that accepted it.
  int SendLocalGame(std::shared_ptr<dbformat>& row);
  // The local file in blocks to the main server: the bytes accepted, or -2 / -1006.
  int UploadIcon(const std::string& localPath);
  // One block: 0 when the server accepted it, else negative.
  int SendIconBlocks(const std::string& fileName, uint64_t offset, const uint8_t* data, size_t size);
  int NotifyRefresh();

  const std::unordered_set<std::u16string>& servers() const { return servers_; }
  ConnectorPool& pool() { return pool_; }

 private:
  int exchangeOn(TcpConnector& connector, const uint8_t* package, size_t length, std::vector<uint8_t>& reply);
  int sendDescription(const std::u16string& server, const std::vector<uint8_t>& package, uint32_t pkgid);
  int64_t now() const;

  const std::u16string main_;
  std::unordered_set<std::u16string> servers_;
  const uint16_t dport_;
  const uint16_t bport_;
  const CloudOptions options_;
  ConnectorPool pool_;
  RwSpinLock refreshLock_;
  bool firstRefresh_ = true;  // guarded by refreshLock_
  int64_t lastRefreshNs_;     // guarded by refreshLock_
};

// Milliseconds of the monotonic clock, cut to 32 bits: the package ids of the cloud protocol.
uint32_t TickCountMs();

}  // namespace kestrix
