// How log lines of the transfer threads name a peer: "%llu@" followed by the text form of the
// peer's address block (swarmelconn/address_text.h) as the connection library knows it.
// The number is `extra` when it lies in 1..12,345,677 (a caller's own number), else the node
// id. When lanAddress is given it receives address 1 of the block when address 1 equals
// address 2 or is a private address (10/8, 172.16/12, 192.168/16) or 127.0.0.1, else 0.
// A node the library does not know prints with an all-zero block. (The f(%s) form of a ContentId
// is md5_hex of enginecommon/md5.h: 32 lower-case digits.)
//
// Thread-safety: safe from any thread (reads the connection library's peer table).
#pragma once

#include <cstdint>
#include <string>

#include "swarmelconn/vnet_types.h"

namespace swarmelsrv {

// The text from a block already at hand (tests, and callers that hold the record).
std::string peerText(uint64_t node, uint32_t extra, const swarmelconn::AddressBlock& block, uint32_t* lanAddress);
// The text for a node, its block fetched with vnet_get_peerinfo.
std::string peerText(uint64_t node, uint32_t extra, uint32_t* lanAddress = nullptr);

}  // namespace swarmelsrv
