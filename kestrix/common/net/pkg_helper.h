// CPkgHelper: writes one package into a caller-provided buffer (it does not own the buffer).
// Construction writes a header with the "gkp." magic and version 256, the command and the
// sub-command, status 0 and total length 40; senders of "ryv." packages call setMagic() before
// pushing a body (the constants of both pairs are in pkg_header.h). Every push keeps the header's total length equal to the bytes written so far
// and throws std::overflow_error when the buffer is too small (nothing is written then).
// BuildSqlTextPackage builds the SQL-text package (sub-command 1, body: u32 count of UTF-16
// units, the units little-endian, one u16 0; total 2n + 46) into a vector of its exact size.
// Thread-safety: one helper per thread; BuildSqlTextPackage is reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrix/common/net/pkg_header.h"

namespace google::protobuf {
class MessageLite;
}

namespace kestrix {

class CPkgHelper {
 public:
  // `capacity` must be at least 40 (std::invalid_argument otherwise).
  CPkgHelper(uint8_t* buffer, size_t capacity, uint32_t command, uint32_t subCommand);

  void setMagic(uint32_t magic, uint32_t version);
  void setStatus(uint32_t status);

  void PushU32(uint32_t value);
  void PushBytes(const void* data, size_t size);
  // u32 count of UTF-16 units, the units, u16 0.
  void PushSqlText(std::u16string_view text);
  // u32 byte size n, then the n bytes of the serialised message. A message that does not fit
  // throws std::overflow_error("push protobuf, size overflow.") before anything is written; a
  // serialisation that fails throws std::runtime_error and leaves the package as it was.
  void PushMessage(const google::protobuf::MessageLite& message);
  // Reserves `size` bytes at the position and returns them for the caller to fill (a serialised
  // message, for example); the total length already counts them.
  uint8_t* PushBlock(size_t size, const char* overflowText);

  const uint8_t* data() const { return buffer_; }
  size_t length() const { return position_; }
  size_t capacity() const { return capacity_; }

 private:
  void advance(size_t size);

  uint8_t* buffer_;
  size_t capacity_;
  size_t position_;
};

std::vector<uint8_t> BuildSqlTextPackage(uint32_t magic, uint32_t version, uint32_t command,
                                         std::u16string_view statement);

}  // namespace kestrix
