// The seam between the service process and its transfer engine: the process shell starts the
// engine once, stops it at most once, and reads the folder store's change counter through it.
// The program runs the transfer engine (engine_adapter.h); the shell's tests run engines of
// their own.
//
// Contract: start() returns 0 or the Win32 code of the failure (nothing of it then keeps
// running); stop() undoes a successful start; lastChange() is valid between the two.
// release() lets go of what a stopped engine still holds for its install (its home lock), once
// no call can reach it any more. transfer() is the engine the folder manager's methods work on,
// or null for an engine without folders (those methods then answer 50).
// Thread-safety: start, stop and release come from the process shell, one at a time;
// lastChange and transfer from any thread while the engine runs.
#pragma once

#include <cstdint>

namespace swarmelsrv {

class TransferEngine;

class Engine {
 public:
  virtual ~Engine() = default;
  virtual uint32_t start() = 0;
  virtual void stop() = 0;
  virtual uint32_t lastChange() = 0;
  virtual void release() {}
  virtual TransferEngine* transfer() { return nullptr; }
};

}  // namespace swarmelsrv
