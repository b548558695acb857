/*
 * Reads pending deletion requests from the game-menu server's table and deletes the rows of
 * handled ones, over one connection that both operations share. Each operation connects when the
 * link is down, builds its package and passes it through Exchange, which gives the transport
 * result and reply status and tells the observer. Fetch walks the table by offset and fills the
 * caller's map, while RemoveRow repeats a single delete until it is accepted or its tries run out.
 * Both look at the stop condition before each request, so a shutdown ends them between steps.
 */
#include "kestrix/servers/remotedel/remote_delete_client.h"

#include <atomic>
#include <stdexcept>

#include "include/libsqlite/sqlite.pb.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/log.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/wide_text.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/timing_file.h"

namespace kestrix {

namespace {
// Failed connects of the read, counted over the whole process as the log line is rationed.
std::atomic<uint32_t> connectFailures{0};
}  // namespace

RemoteDeleteTiming RemoteDeleteTiming::FromTimingFile() {
  // The struct's defaults go in as the third arguments. connectFailuresPerLog, stopCheckMs and
  // removeTries are not looked up, so they keep their defaults.
  RemoteDeleteTiming t;
  t.cycleMs = platform::timingValue("ui", "remotedel_cycle_ms", t.cycleMs);
  t.removeBudgetMs = platform::timingValue("ui", "remotedel_remove_budget_ms", t.removeBudgetMs);
  t.port = uint16_t(platform::timingValue("ui", "remotedel_port", t.port));
  t.connectSeconds = int(platform::timingValue("ui", "remotedel_connect_seconds", uint32_t(t.connectSeconds)));
  t.transportWaitMs = int(platform::timingValue("ui", "remotedel_transport_wait_ms", uint32_t(t.transportWaitMs)));
  t.transportQuietWaits =
      int(platform::timingValue("ui", "remotedel_transport_quiet_waits", uint32_t(t.transportQuietWaits)));
  return t;
}

// The quit event is shared with the link, so it can end an exchange that is already waiting as
// well as stop the next one from starting.
RemoteDeleteClient::RemoteDeleteClient(std::function<std::string()> serverIp, RemoteDeleteTiming timing,
                                       std::shared_ptr<platform::Event> quit)
    : serverIp_(std::move(serverIp)),
      timing_(timing),
      quit_(quit),
      link_(timing.port, timing.connectSeconds,
            {.waitMs = timing.transportWaitMs,
             .quietWaits = timing.transportQuietWaits,
             .stop = quit,
             .stopCheckMs = timing.stopCheckMs},
            kReplyCapacity) {}

RemoteDeleteClient::~RemoteDeleteClient() { Close(); }

void RemoteDeleteClient::Close() { link_.Close(); }

bool RemoteDeleteClient::Stopped() const {
  return platform::Thread::currentIsAbandoned() || (quit_ && quit_->isSet());
}

bool RemoteDeleteClient::Connect() {
  if (Stopped()) return false;
  // The address is asked for again at each connect, so a changed server address takes effect at
  // the next reconnect.
  return link_.Connect(serverIp_ ? serverIp_() : GetGameServerIp());
}

int RemoteDeleteClient::Exchange(const uint8_t* package, size_t length, uint32_t command, const std::string& sql,
                                 uint32_t& status) {
  if (Stopped()) return kTransportStopped;
  const int rc = link_.Exchange(package, length);
  // Status is 0 after a failed exchange too, so callers must test the result before they trust it.
  status = rc == 0 ? link_.Status() : 0;
  if (observer && !platform::Thread::currentIsAbandoned()) observer({command, sql, rc, status});
  return rc;
}

void RemoteDeleteClient::Fetch(RemoteDeleteRequests& requests) {
  requests.clear();
  if (!link_.Connected() && !Connect()) {
    // A connect given up because of a stop is neither reported to the observer nor counted as a
    // failure.
    if (Stopped()) return;
    if (observer) observer({CMD_DB_QUERY_TEXT, {}, -1, 0});
    // fetch_add returns the count before this failure, hence the + 1: with a limit of 60, the 60th
    // failure logs and restarts the count.
    if (connectFailures.fetch_add(1) + 1 >= timing_.connectFailuresPerLog) {
      connectFailures = 0;
      kxlog()->info("external thread connect svr err");
    }
    return;
  }
  uint32_t offset = 0;
  try {
    for (uint32_t page = 0; page < kRemoteDeleteMaxPages; ++page) {
      if (Stopped()) return;
      const std::u16string sql = RemoteDeleteReadSql(offset);
      const std::vector<uint8_t> package = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_QUERY_TEXT, sql);
      uint32_t status = 0;
      const int rc = Exchange(package.data(), package.size(), CMD_DB_QUERY_TEXT, WideToUtf8(sql), status);
      if (rc == kTransportStopped) return;
      if (rc != 0) {
        kxlog()->error("get del game info fail,net err={}", rc);
        return;
      }
      if (status != 0) {
        kxlog()->error("get del game info fail");
        return;
      }
      const RemoteDeletePage read = ReadRemoteDeleteRows(link_.Reply(), link_.Length(), requests);
      if (read.columns != 2) {
        kxlog()->error("get del game info fail,column count={}", read.columns);
        return;
      }
      if (read.ignored != 0)
        kxlog()->warn("del game info: {} rows outside gid {}..{} ignored", read.ignored, kRemoteDeleteGidMin,
                      kRemoteDeleteGidMax);
      // A full page may have more behind it: 400 matching rows take three requests, returning 200,
      // 200 and 0 rows.
      if (read.rows < kRemoteDeletePageRows) return;
      // Ignored rows count as well, because the server's offset steps over them too.
      offset += read.rows;
    }
    kxlog()->warn("del game info: read stopped after {} pages", kRemoteDeleteMaxPages);
  } catch (const std::out_of_range&) {
    kxlog()->error("★get del game info exception");
  }
}

bool RemoteDeleteClient::RemoveRow(uint32_t gid) {
  const std::string sql = RemoteDeleteRowSql(gid);
  for (uint32_t attempt = 0; attempt < timing_.removeTries; ++attempt) {
    if (Stopped()) return false;
    // Checked on every try, since a transport failure in the previous one drops the connection.
    if (!link_.Connected() && !Connect()) {
      if (Stopped()) return false;
      kxlog()->info("clear deleted game err,connect svr err");
      if (observer) observer({CMD_DB_DML, sql, -1, 0});
      continue;
    }
    std::vector<uint8_t> buffer(kReplyCapacity);
    size_t length = 0;
    try {
      CPkgHelper package(buffer.data(), buffer.size(), CMD_DB_DML, PkgSubCommand(CMD_DB_DML));
      package.setMagic(kPkgMagicRyv, kPkgVersionRyv);
      vyr_msg::libsqlite::sqlite::CMD_DB_DML_request request;
      request.set_sql(sql);
      package.PushMessage(request);
      length = package.length();
    } catch (const std::exception& e) {
      // A package that cannot be built uses up a try like a failed exchange.
      kxlog()->error("{}", e.what());
      continue;
    }
    uint32_t status = 0;
    const int rc = Exchange(buffer.data(), length, CMD_DB_DML, sql, status);
    if (rc == kTransportStopped) return false;
    if (rc != 0) {
      kxlog()->error("clear deleted game fail,gid={},net err={}", gid, rc);
      continue;
    }
    if (status != 0) {
      kxlog()->error("clear deleted game fail,server refused,gid={}", gid);
      continue;
    }
    return true;
  }
  // True here means only that the tries are spent; the row may still be in the table.
  return true;
}

}  // namespace kestrix
