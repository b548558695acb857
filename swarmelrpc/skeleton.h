// The server skeleton: one serialised Call in, the implementation called, one serialised Reply
// out. Serves any IFolderManager (the service's, a test's fake).
//
// Contract: dispatchCall(call, impl) never fails: a call that does not parse, names a slot
// outside 3..19, carries a GUID that is not 16 bytes or lacks one the slot needs, or carries a
// record of the wrong size is answered with kRpcXBadStubData, kRpcSProcNumOutOfRange or
// kRpcXNullRefPointer without calling impl. [out] values start zeroed and [out] BSTRs null, and
// are sent back whatever the result; BSTRs the implementation returns are freed here.
//
// Thread-safety: as safe as impl; the function keeps no state.
#pragma once

#include <string>
#include <string_view>

#include "swarmelrpc/folder_manager.h"

namespace swarmelrpc {

std::string dispatchCall(std::string_view call, IFolderManager& impl);

}  // namespace swarmelrpc
