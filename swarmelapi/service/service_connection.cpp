/*
 * Brings an object from no connection to a service that answers. It first repeats the activation
 * until a connection exists, then polls that connection until the service reports 0. Both loops
 * sleep on the calling thread, and the call guard relies on them for first connects and reconnects
 * alike.
 */
#include "swarmelapi/service/service_connection.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "enginecommon/log_writer.h"

namespace swarmelapi {

uint64_t current_thread_id() { return static_cast<uint64_t>(static_cast<uint32_t>(::gettid())); }

HRESULT connect_service(corvane_class& object) {
  ServiceContext& ctx = object.context();
  auto& service = object.service();
  service.reset();
  HRESULT hr = 0;
  for (uint32_t attempt = 1;; ++attempt) {
    hr = ctx.activate(service);
    if (hr == 0 && service) break;
    if (hr == 0) hr = swarmelrpc::kEFail;  // success without an object: no connection either
    service.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(ctx.timing.activation_retry_ms));
    // Tested after the pause, so the last failure sleeps too: 10 attempts at 1000 ms add 10
    // seconds to the activations' own waiting.
    if (attempt == kActivationAttempts) {
      log_printf(2, "cannot activate the %s service: 0x%08X.\r\n", ctx.service_name.c_str(), static_cast<uint32_t>(hr));
      return hr;
    }
  }
  for (uint32_t poll = 1;; ++poll) {
    uint32_t change = 0;
    hr = service->GetLastChange(&change);
    if (hr == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ctx.timing.readiness_poll_ms));
    if (poll == kReadinessPolls) {
      log_printf(2, "the %s service is not ready: %d.\r\n", ctx.service_name.c_str(), hr);
      return hr;
    }
  }
}

}  // namespace swarmelapi
