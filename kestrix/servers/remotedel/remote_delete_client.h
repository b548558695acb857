// RemoteDeleteClient: the connection of the remote-deletion thread to the game-menu server's
// additional database (<game server>:12200): it reads the deletion requests of tTemp2 page by
// page and deletes the rows of handled requests. One socket, kept across calls, opened when
// needed and dropped after a transport failure.
//
// Contract:
//  - Fetch(requests): empties requests. Without a connection it connects (connectSeconds); a
//    failed connect is counted process-wide and every 60th writes "external thread connect svr
//    err" (info). Then pages from offset 0: each reply (at most 65,536 bytes) goes through
//    ReadRemoteDeleteRows; a transport failure drops the connection and logs "get del game info
//    fail,net err={}", a status other than 0 "get del game info fail", a column count other than
//    2 "get del game info fail,column count={}" (errors; the rows of earlier pages stay); a
//    short reply logs "★get del game info exception" and keeps the rows gathered. A page of fewer
//    than 200 rows ends the read, so does the 81st page (every gid of the range fits in 81) and
//    the quit event, which is looked at before every page and ends a waiting exchange.
//  - RemoveRow(gid): "delete from tTemp2 where gid = <gid>" as a CMD_DB_DML request, up to three
//    tries in a row; false only when the quit event is set (before a try); otherwise true, also
//    after three failed tries (the row is read again at a later cycle). A failed connect logs
//    "clear deleted game err,connect svr err" (info); a transport failure drops the connection
//    and logs the gid and the error; a refusing status logs the gid; a request that does not fit
//    65,536 bytes logs "push protobuf, size overflow.".
//  - Close(): shuts the connection down both ways and closes it.
//  - Inside an abandoned thread (platform::Thread::abandon) no exchange and no connect starts.
//  - observer (when set) hears every exchange: its command, its SQL text and the outcome
//    (transport result, reply status).
//
// Thread-safety: one thread at a time (the remote-deletion thread, or a tool).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/common/net/package_link.h"
#include "kestrix/common/net/pkg_exchange.h"
#include "kestrix/servers/remotedel/remote_delete_rows.h"

namespace platform {
class Event;
}

namespace kestrix {

// Waits and limits of the remote deletions; tests shorten them, scripts through [ui] of the
// timing file (remotedel_cycle_ms, remotedel_remove_budget_ms, remotedel_port,
// remotedel_connect_seconds, remotedel_transport_wait_ms, remotedel_transport_quiet_waits).
struct RemoteDeleteTiming {
  uint32_t cycleMs = 3000;         // between two reads
  uint32_t removeBudgetMs = 5000;  // row removals per cycle
  uint16_t port = 12200;
  int connectSeconds = 2;
  uint32_t connectFailuresPerLog = 60;
  int transportWaitMs = 3000;
  int transportQuietWaits = 10;
  int stopCheckMs = 100;
  uint32_t removeTries = 3;

  static RemoteDeleteTiming FromTimingFile();
};

using RemoteDeleteExchange = PkgExchange;

class RemoteDeleteClient {
 public:
  static constexpr int kReplyCapacity = 65536;

  // serverIp: where the game-menu server is (empty: GetGameServerIp()).
  RemoteDeleteClient(std::function<std::string()> serverIp, RemoteDeleteTiming timing,
                     std::shared_ptr<platform::Event> quit);
  ~RemoteDeleteClient();
  RemoteDeleteClient(const RemoteDeleteClient&) = delete;
  RemoteDeleteClient& operator=(const RemoteDeleteClient&) = delete;

  void Fetch(RemoteDeleteRequests& requests);
  bool RemoveRow(uint32_t gid);
  void Close();
  bool Connected() const { return link_.Connected(); }

  std::function<void(const RemoteDeleteExchange&)> observer;

 private:
  bool Connect();
  bool Stopped() const;
  int Exchange(const uint8_t* package, size_t length, uint32_t command, const std::string& sql, uint32_t& status);

  std::function<std::string()> serverIp_;
  const RemoteDeleteTiming timing_;
  std::shared_ptr<platform::Event> quit_;
  PackageLink link_;
};

}  // namespace kestrix
