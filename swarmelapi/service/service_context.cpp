/*
 * Supplies what interface objects share: resolved paths, time-outs and the activation that opens a
 * service connection. Paths left empty are resolved anew at each call, so a changed field takes
 * effect at the next one. Only the process-wide context gets its timing from the file here; a
 * context made directly starts with the struct's defaults.
 */
#include "swarmelapi/service/service_context.h"

#include "platform/service_store.h"
#include "swarmelapi/config/library_state.h"
#include "platform/timing_file.h"
#include "swarmelrpc/activation.h"

namespace swarmelapi {

std::string ServiceContext::p2p_config() const {
  return p2p_config_path.empty() ? library_file("appdata/conf/p2pconfig.xml") : p2p_config_path;
}

std::string ServiceContext::store() const {
  return store_root.empty() ? platform::ServiceStore::defaultRoot() : store_root;
}

HRESULT ServiceContext::activate(std::unique_ptr<swarmelrpc::IFolderManager>& out) const {
  out.reset();
  if (activator) return activator(out);
  swarmelrpc::ActivationOptions options;
  options.storeRoot = store();
  options.startTimeoutMs = timing.activation_wait_ms;
  std::unique_ptr<swarmelrpc::FolderManagerStub> stub;
  const HRESULT hr = swarmelrpc::createFolderManager(options, stub);
  // Runs before hr is looked at, so the caller has to check the result and the pointer, as
  // connect_service does.
  out = std::move(stub);
  return hr;
}

ConnectionTiming connection_timing_from_file() {
  const ConnectionTiming d;
  ConnectionTiming t;
  t.activation_retry_ms = platform::timingValue("swarmelapi", "activation_retry_ms", d.activation_retry_ms);
  t.readiness_poll_ms = platform::timingValue("swarmelapi", "readiness_poll_ms", d.readiness_poll_ms);
  t.stop_poll_ms = platform::timingValue("swarmelapi", "stop_poll_ms", d.stop_poll_ms);
  t.after_stopped_ms = platform::timingValue("swarmelapi", "after_stopped_ms", d.after_stopped_ms);
  t.activation_wait_ms = platform::timingValue("swarmelapi", "activation_wait_ms", d.activation_wait_ms);
  return t;
}

ServiceContext& service_context() {
  // The language runs this initialiser once even when threads race for the first call, and the
  // others wait, so none sees the context before its timing is set.
  static ServiceContext* context = [] {
    auto* c = new ServiceContext;
    c->timing = connection_timing_from_file();
    return c;
  }();
  return *context;
}

}  // namespace swarmelapi
