// An engine for the service's tests: a settable start result and a count of starts and stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "swarmelsrv/service/engine.h"

namespace swarmelsrv_test {

class TestEngine : public swarmelsrv::Engine {
 public:
  uint32_t startResult = 0;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<uint32_t> change{0};
  std::function<void()> onStop;  // runs inside stop(), before it returns

  uint32_t start() override {
    ++starts;
    return startResult;
  }
  void stop() override {
    ++stops;
    if (onStop) onStop();
  }
  uint32_t lastChange() override { return change; }
};

}  // namespace swarmelsrv_test
