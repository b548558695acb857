// The server skeleton: one serialised Call in, the implementation called, one serialised Reply
// and the [out] BSTR the implementation returned (sent beside the message, frame_io.h) out.
// Serves any IFolderManager (the service's, a test's fake).
//
// Contract: dispatchCall(call, impl) never fails: a call that does not parse, names a slot
// outside 3..19, carries a GUID that is not 16 bytes or lacks one the slot needs, or carries a
// record of the wrong size is answered with kRpcXBadStubData, kRpcSProcNumOutOfRange or
// kRpcXNullRefPointer without calling impl. [out] values start zeroed and [out] BSTRs null, and
// are sent back whatever the result; the BSTR the implementation returns is owned by the result.
//
// Thread-safety: as safe as impl; the function keeps no state.
#pragma once

#include <string>
#include <string_view>

#include "swarmelrpc/folder_manager.h"

namespace swarmelrpc {

struct ReplyFrame {
  std::string message;
  platform::BstrPtr block;  // null: no [out] BSTR
};

ReplyFrame dispatchCall(std::string_view call, IFolderManager& impl);

}  // namespace swarmelrpc
