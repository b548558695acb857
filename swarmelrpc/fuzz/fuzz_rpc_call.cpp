// libFuzzer target: a call as the server receives it, decoded and dispatched to a folder manager
// that fills every output (the answer is encoded too).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "swarmelrpc/skeleton.h"
#include "swarmelrpc/tests/fake_folder_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  swarmelrpc_test::FakeFolderManager fake;
  const std::string reply = swarmelrpc::dispatchCall(std::string_view(reinterpret_cast<const char*>(data), size), fake);
  return reply.empty() ? 0 : 0;
}
