// EngineControl: the engine's start and stop as the process shell and the folder manager see them.
//
// Contract:
//  - startEngine(): takes the instance lock of the install folder (one running engine per
//    install: a second one fails with 1065, the code a second engine gets from its database)
//    and starts the engine; 0 or the failure's code (the lock is let go again). A lock still
//    held is waited for up to lockWaitMs: an instance on its way out lets it go at its end.
//  - stopEngine(): when the state word goes 4 -> 3 here, stops the engine and returns 3;
//    otherwise returns the state found (1, 2 or 3) and does nothing.
//  - The instance lock is held until releaseInstance() or the object goes, also after
//    stopEngine: the process keeps its socket until its server is closed. releaseInstance()
//    first has the engine let go of its install (Engine::release), then the lock.
//
// Thread-safety: startEngine from the entry point only; stopEngine from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "swarmelsrv/service/engine.h"
#include "swarmelsrv/service/engine_state.h"

namespace swarmelsrv {

class EngineControl {
 public:
  EngineControl(Engine& engine, EngineState& state, std::string instanceLockPath, uint32_t lockWaitMs = 2000)
      : engine_(engine), state_(state), lockPath_(std::move(instanceLockPath)), lockWaitMs_(lockWaitMs) {}
  ~EngineControl();
  EngineControl(const EngineControl&) = delete;
  EngineControl& operator=(const EngineControl&) = delete;

  uint32_t startEngine();
  int64_t stopEngine();
  void releaseInstance();
  EngineState& state() { return state_; }
  Engine& engine() { return engine_; }

 private:
  Engine& engine_;
  EngineState& state_;
  std::string lockPath_;
  uint32_t lockWaitMs_;
  int lockFd_ = -1;
};

}  // namespace swarmelsrv
