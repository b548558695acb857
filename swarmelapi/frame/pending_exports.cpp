// Entry points 4 and 5 until the interface objects exist: each answers 50 (not supported) and
// clears its out value, so a host that binds them fails cleanly instead of reading junk.
#include "platform/win_error.h"
#include "swarmelapi/swarmelapi.h"

namespace {
constexpr int kNotYet = static_cast<int>(platform::kErrorNotSupported);
}  // namespace

int corvane_create_interface(const char16_t*, corvane_interface** out) {
  if (out) *out = nullptr;
  return kNotYet;
}

int corvane_release_interface(corvane_interface*) { return kNotYet; }
