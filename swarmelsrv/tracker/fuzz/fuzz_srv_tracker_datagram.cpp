// Hostile datagrams on the tracker thread's UDP socket: the check reads only the bytes received
// and accepts a restart notice only when its announced body arrived whole.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/little_endian.h"
#include "swarmelsrv/tracker/tracker_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so any read beyond the datagram is caught.
  std::vector<uint8_t> datagram(data, data + size);
  const bool used = swarmelsrv::isRestartNotice(datagram.data(), datagram.size());
  if (used && (size < 16 || platform::loadU16(datagram.data() + 6) != 127 ||
               uint64_t{platform::loadU32(datagram.data() + 12)} + 16 > size))
    __builtin_trap();
  return 0;
}
