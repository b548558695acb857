/*
 * Hands each announcement to one game-DB client, which client() fetches anew for every call, and
 * turns the outcome into a return value. Failures end in the log with the game's id.
 */
#include "kestrix/servers/choice/game_service_r7625.h"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "kestrix/common/log.h"
#include "kestrix/common/sql_text.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/r7625/cdb_mgr.h"

namespace kestrix {

std::string R7625RemovalSql(uint32_t gid) {
  // The product stores the id as text and compares it quoted; its ids fit a signed number.
  char text[128];
  // The fixed text takes 44 characters and a signed number at most 11, so 55 characters is the
  // longest result.
  std::snprintf(text, sizeof text, "update tgamelist set status='0' where gid='%d'", static_cast<int>(gid));
  return text;
}

GameService_r7625::GameService_r7625(std::function<CDBmgr&()> client) : client_(std::move(client)) {}

CDBmgr& GameService_r7625::client() const { return client_ ? client_() : CDBmgr::Instance(); }

int GameService_r7625::NotifyInsert(std::shared_ptr<dbformat>& row) {
  try {
    return client().WriteGame(row) ? 1 : 0;
  } catch (const std::exception& e) {
    kxlog()->error("notify insert game {} to the game-DB service failed: {}", row ? row->gid : 0, e.what());
    return 0;
  }
}

int GameService_r7625::NotifyRemove(uint32_t gid, bool) {
  try {
    client().QueueStatement(R7625RemovalSql(gid));
  } catch (const std::exception& e) {
    kxlog()->error("notify remove game {} to the game-DB service failed: {}", gid, e.what());
  }
  // Also reached after a logged failure, so 0 does not tell the caller that the statement was
  // queued.
  return 0;
}

int GameService_r7625::UpdatePath(uint32_t gid, std::u16string folder) {
  try {
    // The folder is escaped while still UTF-16 and converted to UTF-8 afterwards.
    return client().Query(fmt::format("UPDATE tGameList SET gsvrpath='{}' WHERE gid={}",
                                      WideToUtf8(EscapeSqlText(folder)), gid));
  } catch (const std::exception& e) {
    kxlog()->error("notify path of game {} to the game-DB service failed: {}", gid, e.what());
    return -1;
  }
}

}  // namespace kestrix
