// libFuzzer target: any bytes as the game-menu server's reply to the options query, read as the
// netbar fetch reads it (the whole input is what the reply buffer holds), then the found text
// through the netbar id rule. A found text must parse back to a value whose decimal form the
// rule accepts again.
#include <google/protobuf/stubs/logging.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrix/download/engine/netbar_reply.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  google::protobuf::SetLogHandler(nullptr);  // invalid UTF-8 is logged at error level
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kcore::NetbarReply reply = kcore::ReadNetbarReply(data, size);
  if (reply.status != kcore::NetbarReplyStatus::Found) return 0;
  uint32_t id = 0;
  if (kcore::ParseNetbarId(reply.value, id)) {
    uint32_t again = 1;
    if (!kcore::ParseNetbarId(std::to_string(id), again) || again != id) __builtin_trap();
  } else if (id != 0) {
    __builtin_trap();
  }
  return 0;
}
