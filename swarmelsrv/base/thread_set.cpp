#include "swarmelsrv/base/thread_set.h"

namespace swarmelsrv {

uint32_t nextRunToken() {
  static std::atomic<uint32_t> next{0};
  for (;;) {
    const uint32_t token = next.fetch_add(1, std::memory_order_relaxed) + 1;
    if (token != 0) return token;  // 0 means "stop"; skipped when the counter wraps
  }
}

}  // namespace swarmelsrv
