// Hostile bytes as a reply header to each kind of outstanding request: an accepted header never
// announces more payload than the request's buffer holds.
#include <cstdint>
#include <vector>

#include "swarmelsrv/transfer/peer_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t prepared = 4096u << (data[0] & 7);
  std::vector<uint8_t> received(data + 1, data + size);
  for (uint8_t type : {0, 1, 2, 3, 123}) {
    swarmelsrv::PeerRequest outstanding;
    outstanding.type = type;
    outstanding.setArguments(8192, 8192);
    swarmelsrv::PeerRequest header;
    const swarmelsrv::ContentId listed{};
    for (const swarmelsrv::ContentId* folder : {static_cast<const swarmelsrv::ContentId*>(nullptr), &listed}) {
      auto check = swarmelsrv::checkReplyHeader(received.data(), received.size(), outstanding, folder, prepared, header);
      if (check == swarmelsrv::ReplyCheck::kOk && header.length > swarmelsrv::maxReplyPayload(outstanding, prepared))
        __builtin_trap();
    }
  }
  return 0;
}
