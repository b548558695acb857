// Entry points 4 and 5: the calling thread's interface object, and its release.
#include "swarmelapi/service/interface_objects.h"
#include "swarmelapi/swarmelapi.h"

int corvane_create_interface(const char16_t*, corvane_interface** out) {
  return swarmelapi::create_interface(swarmelapi::service_context(), out);
}

int corvane_release_interface(corvane_interface* object) {
  return swarmelapi::release_interface(swarmelapi::service_context(), object);
}
