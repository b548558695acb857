// EngineAdapter: the transfer engine (swarmelsrv/engine) behind the process shell's engine seam.
//
// Two words and two locks, on purpose:
//  - The process's EngineState (engine_state.h) is the one word every caller reads: the folder
//    manager's gate and the single winner of a stop. The engine's own state word guards its
//    start and stop for in-process runs that have no process shell (srvtool engine, tests);
//    in the program it only follows the process word, one caller at a time: the shell moves
//    the process word first (2 before the start, 4 after it, 4 -> 3 before the stop).
//  - The instance lock in the runtime folder (EngineControl) belongs to the running instance
//    and its socket: a new instance waits on it while an old one closes. The engine's home lock
//    (appdata/swarmelsrv.lock) guards the install tree's files against any engine, also an
//    in-process one or one started with another runtime folder. They are taken in that order
//    and let go in reverse: release() ends the engine object (its home lock goes) before
//    EngineControl lets its instance lock go, so an instance that got the instance lock always
//    finds the home free.
//
// Contract: start/stop/lastChange as the seam; transfer() is null after release().
// Thread-safety: as Engine.
#pragma once

#include <optional>

#include "platform/win_error.h"
#include "swarmelsrv/engine/transfer_engine.h"
#include "swarmelsrv/service/engine.h"

namespace swarmelsrv {

class EngineAdapter final : public Engine {
 public:
  explicit EngineAdapter(EngineOptions options) { engine_.emplace(std::move(options)); }
  uint32_t start() override { return engine_ ? engine_->start() : platform::kErrorNotReady; }
  void stop() override {
    if (engine_) engine_->stop();
  }
  uint32_t lastChange() override { return engine_ ? engine_->store().last_change() : 0; }
  void release() override { engine_.reset(); }
  TransferEngine* transfer() override { return engine_ ? &*engine_ : nullptr; }

 private:
  std::optional<TransferEngine> engine_;
};

}  // namespace swarmelsrv
