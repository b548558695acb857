/*
 * Stops at the first step that fails, so the game-menu server is not asked for an id when the
 * library could not be bound.
 */
#include "kestrix/download/engine/engine_init.h"

#include "kestrix/common/log.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/library_binding.h"
#include "kestrix/download/engine/netbar_id.h"

namespace kcore {

bool InitializeEngine(const EngineBinder& bind, uint32_t* netbarId) {
  kxlog()->info("init swarmelsrv module ...");
  const uint32_t bound = bind ? bind() : BindClientLibrary();
  // A caller's binder may return 0 without setting this entry point, so its result alone does not
  // decide.
  if (bound != 0 || !ClientEntryBound(ClientEntry::InitializeEx)) return false;
  const uint32_t id = FetchAndKeepNetbarId();
  // Stored before the library call, so the caller has the id even when initialisation fails.
  if (netbarId) *netbarId = id;
  if (EngineInitializeEx(id, 0) != 0) {
    kxlog()->error("init swarmel fail,netbarid={},download dispatch thread is not run", id);
    return false;
  }
  kxlog()->info("init swarmel succeed,netbarid={}", id);
  return true;
}

}  // namespace kcore
