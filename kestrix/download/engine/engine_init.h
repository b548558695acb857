// The engine's initialisation as the download manager runs it before it starts its dispatch
// thread: bind the client library, learn the café's netbar id, initialise the library with it.
//
// Contract of InitializeEngine(bind):
//  1. Logs "init swarmelsrv module ..." (info).
//  2. Runs `bind` (BindClientLibrary by default; tests install the scripted engine instead).
//     A non-zero result, or corvane_initialize_ex left unbound: false, nothing more logged.
//  3. netbar id = FetchAndKeepNetbarId() (netbar_id.h): 0 unless the game-menu server gave a
//     valid one, which is then kept in [config] netbarid.
//  4. corvane_initialize_ex(netbar id, 0), so uploads stay allowed. Non-zero: logs "init swarmel
//     fail,netbarid={id},download dispatch thread is not run" (error) and gives false. Zero: logs
//     "init swarmel succeed,netbarid={id}" (info) and gives true; the caller then starts its
//     dispatch thread.
// *netbarId (when given) receives the id used in step 4.
//
// Thread-safety: runs once, on the thread that builds the download manager.
#pragma once

#include <cstdint>
#include <functional>

namespace kcore {

using EngineBinder = std::function<uint32_t()>;

bool InitializeEngine(const EngineBinder& bind = {}, uint32_t* netbarId = nullptr);

}  // namespace kcore
