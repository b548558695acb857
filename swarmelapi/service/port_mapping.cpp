// corvane_interface::TestPortMapping: the caller's record carries the server text in as an
// in-place BSTR and the service's message out.
//
// Record (kCorvanePortMessageBytes): before each call bytes 0-15 are zeroed, the server text's
// byte length goes to bytes 4-7 and the text (at most 259 characters, then a zero character)
// from byte 8, so that the record at byte 8 reads as a BSTR. A message that came back is copied
// over the record from byte 0: at most 815 characters, then a zero character.
#include <cstring>

#include "platform/bstr.h"
#include "platform/little_endian.h"
#include "platform/win_error.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/service_connection.h"

namespace swarmelapi {

namespace {

constexpr size_t kMaxServerChars = 259;
constexpr size_t kMaxMessageChars = 815;
static_assert((kMaxMessageChars + 1) * 2 == kCorvanePortMessageBytes);

platform::Bstr build_record(uint8_t* record, const char16_t* server) {
  std::memset(record, 0, 16);
  size_t n = 0;
  while (server != nullptr && n < kMaxServerChars && server[n] != 0) ++n;
  platform::storeU32(record + 4, static_cast<uint32_t>(n * 2));
  if (n) std::memcpy(record + 8, server, n * 2);
  platform::storeU16(record + 8 + n * 2, 0);
  return reinterpret_cast<platform::Bstr>(record + 8);
}

void copy_message(uint8_t* record, platform::Bstr message) {
  const size_t units = platform::sysStringLen(message);
  size_t n = 0;
  while (n < units && n < kMaxMessageChars && message[n] != 0) ++n;
  std::memcpy(record, message, n * 2);
  platform::storeU16(record + n * 2, 0);
}

}  // namespace

int corvane_class::TestPortMapping(int port, void* message_record, const char16_t* server) {
  if (message_record == nullptr) return static_cast<int>(platform::kErrorInvalidParameter);
  auto* record = static_cast<uint8_t*>(message_record);
  platform::Bstr message = nullptr;
  const int rc = call_guard(this, [&](swarmelrpc::IFolderManager& s) {
    platform::sysFreeString(message);
    message = nullptr;
    return s.TestPortMapping(port, &message, build_record(record, server));
  });
  platform::BstrPtr owner(message);
  if (message != nullptr) copy_message(record, message);
  return rc;
}

}  // namespace swarmelapi
