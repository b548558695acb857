// Hostile bytes into both handshake decoders; a decoded record must encode back to the same bytes.
#include <cstdint>
#include <cstring>

#include "swarmelconn/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  swarmelconn::Hello hello;
  if (swarmelconn::decodeHello(data, size, hello)) {
    uint8_t again[swarmelconn::kHelloBytes];
    swarmelconn::encodeHello(hello, again);
    if (std::memcmp(again, data, sizeof again) != 0) __builtin_trap();
  }
  swarmelconn::AnswerStatus status;
  if (swarmelconn::decodeAnswer(data, size, status)) {
    uint8_t again[swarmelconn::kAnswerBytes];
    swarmelconn::encodeAnswer(status, again);
    if (std::memcmp(again, data, sizeof again) != 0) __builtin_trap();
  }
  return 0;
}
