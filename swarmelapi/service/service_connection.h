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

// The guard's checks and ping alone: 0 with *registered set to the object that holds the
// connection, or the guard's result (87, 1307, the reconnect's). Workflows that join several
// service calls pass it once and then call through call_once / call_with_retry.
inline int guard_enter(corvane_class* object, corvane_class** registered) {
  if (object == nullptr) return static_cast<int>(platform::kErrorInvalidParameter);
  corvane_class* found = object->context().registry.find(object->owner_thread());
  if (found == nullptr || found->owner_thread() != current_thread_id())
    return static_cast<int>(platform::kErrorInvalidOwner);
  auto& service = found->service();
  uint32_t change = 0;
  if (!service || service->GetLastChange(&change) < 0) {
    if (const HRESULT hr = connect_service(*found); hr != 0) return hr;
  }
  *registered = found;
  return 0;
}

// One call over the connection of an object that passed the guard; E_FAIL when a reconnect
// earlier in the same workflow left none.
template <typename Call>
int call_once(corvane_class& registered, Call&& call) {
  auto& service = registered.service();
  if (!service) return swarmelrpc::kEFail;
  return call(*service);
}

// The call; a negative result -> connect_service once (its negative result is returned) and
// the call once more, whose result is final.
template <typename Call>
int call_with_retry(corvane_class& registered, Call&& call) {
  auto& service = registered.service();
  HRESULT hr = service ? call(*service) : swarmelrpc::kEFail;
  if (hr < 0) {
    const HRESULT again = connect_service(registered);
    if (again < 0) return again;
    if (!service) return again != 0 ? again : swarmelrpc::kEFail;
    hr = call(*service);
  }
  return hr;
}

template <typename Call>
int call_guard(corvane_class* object, Call&& call) {
  corvane_class* registered = nullptr;
  if (const int rc = guard_enter(object, &registered); rc != 0) return rc;
  return call_with_retry(*registered, call);
}

}  // namespace swarmelapi
