/*
 * Turns the engine's 16-byte ids into a decimal number or a braced GUID for messages.
 */
#include "kestrix/download/procedure/folder_id_text.h"

#include <fmt/format.h>

namespace kcore {

uint64_t FolderIdNumber(const corvane_id& id) {
  uint64_t value = 0;
  size_t i = 0;
  // Sixteen digits at most keep the value below 10^16, so it cannot overflow.
  for (; i < sizeof(id.bytes) && id.bytes[i] >= '0' && id.bytes[i] <= '9'; ++i) value = value * 10 + (id.bytes[i] - '0');
  if (i == 0) return 0;
  // "80a6" stops at the 'a' and gives 0, not 80.
  for (size_t j = i; j < sizeof(id.bytes); ++j)
    if (id.bytes[j] != 0) return 0;
  return value;
}

std::string GuidText(const corvane_id& id) {
  const unsigned char* b = id.bytes;
  return fmt::format("{{{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", b[3],
                     b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace kcore
