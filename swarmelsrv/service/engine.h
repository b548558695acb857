// The seam between the service process and its transfer engine: the process shell starts the
// engine once, stops it at most once, and reads the folder store's change counter through it.
// The real engine (settings, logs, folder store, transfer threads) plugs in here; until then the
// program runs the stand-in engine (stand_in_engine.h).
//
// Contract: start() returns 0 or the Win32 code of the failure (nothing of it then keeps
// running); stop() undoes a successful start; lastChange() is valid between the two.
// Thread-safety: start and stop come from the process shell, one at a time; lastChange from any
// thread while the engine runs.
#pragma once

#include <cstdint>

namespace swarmelsrv {

class Engine {
 public:
  virtual ~Engine() = default;
  virtual uint32_t start() = 0;
  virtual void stop() = 0;
  virtual uint32_t lastChange() = 0;
};

}  // namespace swarmelsrv
