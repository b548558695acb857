// corvane_interface::StopService: the service's engine is stopped over the object's connection,
// then the service through the service manager, and in every case its recorded process (and its
// process group) is ended by force afterwards, never a process found by its name.
#include <chrono>
#include <optional>
#include <thread>

#include "enginecommon/log_writer.h"
#include "platform/service_manager.h"
#include "swarmelapi/service/corvane_class.h"

namespace swarmelapi {

int corvane_class::StopService() {
  const ServiceContext& ctx = context_;
  std::optional<platform::ServiceManager> scm;
  if (const uint32_t rc = platform::ServiceManager::open(platform::kScManagerAllAccess, scm, ctx.store(),
                                                         ctx.manager_timing)) {
    log_printf(2, "cannot open the service manager: %u.\r\n", rc);
    return static_cast<int>(rc);
  }
  std::optional<platform::ServiceHandle> svc;
  if (const uint32_t rc = scm->openService(ctx.service_name, platform::kServiceAllAccess, svc)) {
    log_printf(2, "cannot open the %s service: %u.\r\n", ctx.service_name.c_str(), rc);
    return static_cast<int>(rc);
  }
  if (service_) {
    service_->corvane_datatypes(nullptr, nullptr);
    service_.reset();
  }
  platform::ServiceStatus status;
  uint32_t result = svc->control(platform::kServiceControlStop, status);
  if (result == 0) {
    for (uint32_t poll = 0; poll < kStopPolls; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ctx.timing.stop_poll_ms));
      if (const uint32_t rc = svc->queryStatus(status)) {
        result = rc;
        break;
      }
      if (status.currentState == platform::kServiceStopped) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ctx.timing.after_stopped_ms));
        break;
      }
    }
  }
  if (result != 0) log_printf(2, "cannot stop the %s service: %u.\r\n", ctx.service_name.c_str(), result);
  // Also after a clean stop: helpers the service left behind in its process group go too.
  const uint32_t killed = svc->hardStop();
  if (killed != 0 && killed != platform::kErrorServiceNotActive) {
    log_printf(2, "cannot end the %s service's process: %u.\r\n", ctx.service_name.c_str(), killed);
    // A service that survived both is still running: that is no success.
    if (result == 0) result = killed;
  }
  return static_cast<int>(result);
}

}  // namespace swarmelapi
