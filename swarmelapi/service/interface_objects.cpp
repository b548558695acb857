/*
 * Gives each thread at most one interface object and hands it out only once its service connection
 * answers. Creation looks up the calling thread in the context's registry, adds an object if there
 * is none, and reconnects in both cases. Release goes by the owner recorded in the object, and
 * deletes what the registry returns.
 */
#include "swarmelapi/service/interface_objects.h"

#include <memory>

#include "platform/win_error.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/service_connection.h"

namespace swarmelapi {

int create_interface(ServiceContext& context, corvane_interface** out) {
  if (out == nullptr) return static_cast<int>(platform::kErrorInvalidParameter);
  *out = nullptr;
  const uint64_t owner = current_thread_id();
  corvane_class* object = context.registry.find(owner);
  if (object == nullptr) {
    // Only this thread registers for its own id, so nobody can slip in between find and insert.
    auto fresh = std::make_unique<corvane_class>(context, owner);
    context.registry.insert(fresh.get());
    // Ownership is let go only after insert has returned, so a throw while the registry grows
    // still frees the object.
    object = fresh.release();
  }
  object->service().reset();
  const HRESULT hr = connect_service(*object);
  if (hr == 0) *out = object;
  return hr;
}

int release_interface(ServiceContext& context, corvane_interface* object) {
  if (object == nullptr) return static_cast<int>(platform::kErrorInvalidParameter);
  corvane_class* removed = context.registry.remove(static_cast<corvane_class*>(object)->owner_thread());
  if (removed == nullptr) return static_cast<int>(platform::kErrorInvalidOwner);
  delete removed;
  return 0;
}

}  // namespace swarmelapi
