/*
 * Builds the peer's name for log lines. The overload that takes only a node looks up the address
 * block and passes it to the other, which formats number and address and decides on the LAN
 * address.
 */
#include "swarmelsrv/transfer/peer_text.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>

#include "swarmelconn/address_text.h"
#include "swarmelconn/vnet.h"

namespace swarmelsrv {
namespace {

bool privateOrLoopback(uint32_t networkOrder) {
  // Host order puts the first octet on top: 172.31.x.x shifted by 20 gives 0xAC1 and matches,
  // 172.32.x.x gives 0xAC2 and does not.
  uint32_t a = ntohl(networkOrder);
  return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || a == 0x7F000001;
}

}  // namespace

std::string peerText(uint64_t node, uint32_t extra, const swarmelconn::AddressBlock& block, uint32_t* lanAddress) {
  char number[32];
  uint64_t shown = extra >= 1 && extra <= 12345677 ? extra : node;
  // The largest 64-bit number has 20 digits, so with "@" and the terminator 22 of the 32 bytes are
  // used.
  std::snprintf(number, sizeof number, "%" PRIu64 "@", shown);
  if (lanAddress)
    *lanAddress = block.address1 == block.address2 || privateOrLoopback(block.address1) ? block.address1 : 0;
  return number + swarmelconn::addressBlockText(block);
}

std::string peerText(uint64_t node, uint32_t extra, uint32_t* lanAddress) {
  swarmelconn::BuddyItemEx item;
  item.node = node & swarmelconn::kNodeMask;
  if (!vnet_get_peerinfo(&item)) item.block = swarmelconn::AddressBlock{};
  return peerText(node, extra, item.block, lanAddress);
}

}  // namespace swarmelsrv
