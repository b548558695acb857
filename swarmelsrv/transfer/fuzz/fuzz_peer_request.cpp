// Hostile bytes as a received request: the check must never read past what arrived, and a
// request it accepts must encode back to the same 32 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "swarmelsrv/transfer/peer_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read beyond `size` is a finding.
  std::vector<uint8_t> received(data, data + size);
  swarmelsrv::PeerRequest r;
  if (swarmelsrv::checkRequest(received.data(), received.size(), r) == swarmelsrv::RequestCheck::kOk) {
    uint8_t again[swarmelsrv::kPeerRequestBytes];
    swarmelsrv::encodePeerRequest(r, again);
    if (r.length != 0 || std::memcmp(again, received.data(), sizeof again) != 0) __builtin_trap();
  }
  return 0;
}
