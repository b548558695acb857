// libFuzzer target: a call as the server receives it, decoded and dispatched to a folder manager
// that fills every output (the answer is encoded too).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "swarmelrpc/skeleton.h"
#include "swarmelrpc/tests/fake_folder_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  swarmelrpc_test::FakeFolderManager fake;
  const swarmelrpc::ReplyFrame reply =
      swarmelrpc::dispatchCall(std::string_view(reinterpret_cast<const char*>(data), size), fake);
  // The block goes out up to its prefix: it must be readable that far.
  volatile uint8_t sink = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(reply.block.get());
  for (uint32_t i = 0; i < platform::sysStringByteLen(reply.block.get()); ++i) sink = sink + b[i];
  return 0;
}
