// The connection of an interface object to the transfer service, and the frame of every call.
//
// Contract:
//  - connect_service(object): drops the object's connection, then activates the service's
//    class up to kActivationAttempts times (timing.activation_retry_ms after each failure; the
//    last failure's HRESULT is returned), then asks GetLastChange up to kReadinessPolls times
//    (timing.readiness_poll_ms after each answer that is not 0) until it answers 0. Returns 0,
//    the activation's HRESULT, or the last poll's result (the connection is kept then).
//  - call_guard(object, call) runs call(IFolderManager&) in this order: null object -> 87; no
//    registered object for the object's owner, or an owner that is not the calling thread ->
//    1307; a ping (GetLastChange) over the registered object's connection, and when there is
//    none or the ping fails (a negative HRESULT: the connection is lost) connect_service, whose
//    non-zero result is returned; the call; a negative result -> connect_service once (its
//    negative result is returned) and the call once more, whose result is final. Results from
//    the service (0, Win32 codes) are returned unchanged.
//
// Thread-safety: both run on the object's owner thread (the guard enforces it; connect_service
// is called by the owner's create, guard and restart). Either may block for minutes at the
// production time-outs.
#pragma once

#include <cstdint>

#include "platform/win_error.h"
#include "swarmelapi/service/corvane_class.h"

namespace swarmelapi {

HRESULT connect_service(corvane_class& object);

template <typename Call>
int call_guard(corvane_class* object, Call&& call) {
  if (object == nullptr) return static_cast<int>(platform::kErrorInvalidParameter);
  corvane_class* registered = object->context().registry.find(object->owner_thread());
  if (registered == nullptr || registered->owner_thread() != current_thread_id())
    return static_cast<int>(platform::kErrorInvalidOwner);
  auto& service = registered->service();
  uint32_t change = 0;
  if (!service || service->GetLastChange(&change) < 0) {
    if (const HRESULT hr = connect_service(*registered); hr != 0) return hr;
  }
  HRESULT hr = call(*service);
  if (hr < 0) {
    const HRESULT again = connect_service(*registered);
    if (again < 0) return again;
    if (!service) return again != 0 ? again : swarmelrpc::kEFail;
    hr = call(*service);
  }
  return hr;
}

}  // namespace swarmelapi
