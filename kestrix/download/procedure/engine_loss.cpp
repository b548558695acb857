/*
 * Notices that the transfer service runs in another process than before and words that loss as one
 * log line. Start stores the current process id, and each Check compares against the stored id and
 * then replaces it, so Start has to come first. Both get the id through one shared, replaceable
 * query.
 */
#include "kestrix/download/procedure/engine_loss.h"

#include <fmt/format.h>

#include "kestrix/common/service_query.h"
#include "kestrix/download/base/locked_slot.h"
#include "kestrix/download/engine/service_control.h"

namespace kcore {
namespace {

LockedSlot<EngineProcessQuery>& querySlot() {
  // Allocated once and never freed, so the slot outlives threads that still query it while the
  // program exits.
  static auto* slot = new LockedSlot<EngineProcessQuery>;
  return *slot;
}

uint32_t currentEnginePid() {
  const EngineProcessQuery query = querySlot().get();
  return query ? query() : QueryServiceProcessId(kEngineServiceName);
}

const char* statusName(uint32_t status) {
  switch (status) {
    case 0: return "torrent_not_ready";
    case 1: return "torrent_ready";
    case 2: return "folder_comparing_finished";
    case 3: return "folder_downloading_finished";
    case 4: return "folder_completed";
    case 15: return "folder_error";
    // 15 also has bit 3 set, so its own case has to come first; 10 lands here as suspended, 5 as
    // unknown.
    default: return (status & 8) ? "folder_suspended" : "unknown";
  }
}

}  // namespace

void SetEngineProcessQueryForTest(EngineProcessQuery query) {
  querySlot().set(std::move(query));
}

void EngineWatch::Start() { pid_ = currentEnginePid(); }

std::optional<EngineLoss> EngineWatch::Check() {
  const uint32_t now = currentEnginePid();
  if (now == pid_) return std::nullopt;
  const uint32_t lost = pid_;
  // Stored before the early return: 100, 0, 200 reports {100, 0} once, and the later start of 200
  // is no loss.
  pid_ = now;
  if (lost == 0) return std::nullopt;
  return EngineLoss{lost, now};
}

std::string EngineLossLine(const EngineLoss& loss, const EngineLastState& state) {
  const std::string now =
      loss.nowPid != 0 ? fmt::format("{}(pid {}) runs now", kEngineServiceName, loss.nowPid) : "none runs now";
  const std::string status = state.folderStatus
                                 ? fmt::format("{} ({})", *state.folderStatus, statusName(*state.folderStatus))
                                 : std::string("none");
  return fmt::format(
      "engine lost: {}(pid {}) is gone, {}; it was working on folder {} ({}), last known status {}, {} of {} "
      "bytes, {} B/s, {} connections",
      kEngineServiceName, loss.lostPid, now, state.gameId, state.folder, status, state.bytesTransferred,
      state.totalBytes, state.speed, state.connections);
}

}  // namespace kcore
