// Creation and release of interface objects (the bodies of corvane_create_interface and
// corvane_release_interface) over a context.
//
// Contract:
//  - create_interface(context, out): null out -> 87. The calling thread's registered object,
//    or a new one registered for it (std::bad_alloc when memory runs out: nothing registered);
//    its connection is dropped and connect_service run. 0 with *out = the object, or the error
//    with *out = null; the object stays registered either way, so the thread's next create
//    reuses it.
//  - release_interface(context, object): null -> 87; the object's owner (read from the object,
//    not the calling thread) not registered -> 1307; otherwise the registered object is taken
//    out and destroyed after the registry's lock is left, 0. The pointer is dead afterwards.
//
// Thread-safety: any thread; create_interface blocks while connect_service runs.
#pragma once

#include "swarmelapi/service/service_context.h"
#include "swarmelapi/swarmelapi.h"

namespace swarmelapi {

int create_interface(ServiceContext& context, corvane_interface** out);
int release_interface(ServiceContext& context, corvane_interface* object);

}  // namespace swarmelapi
