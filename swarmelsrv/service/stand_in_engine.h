// StandInEngine: what the program runs until the transfer engine is built. Its start makes the
// install folder's appdata folders and starts the ring log, its stop ends the ring log; it keeps
// no folders, so the change counter stays 0.
//
// Thread-safety: as Engine.
#pragma once

#include <string>

#include "swarmelsrv/base/ring_log.h"
#include "swarmelsrv/service/engine.h"

namespace swarmelsrv {

class StandInEngine final : public Engine {
 public:
  StandInEngine(RingLog& ringLog, std::string home) : ringLog_(ringLog), home_(std::move(home)) {}
  uint32_t start() override;
  void stop() override;
  uint32_t lastChange() override { return 0; }

 private:
  RingLog& ringLog_;
  std::string home_;
};

}  // namespace swarmelsrv
