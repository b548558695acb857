// The text form of a peer address block, as log lines print a peer:
//   address 1 == address 2: "%s:%u"                      (address 2, word 2)
//   otherwise:              "%s:%u:%u->%s:%u:%u->%s"     (address 2, word 2, word 4;
//                                                         address 1, word 1, word 3; address 3)
// Addresses print in dotted form.
//
// Thread-safety: pure.
#pragma once

#include <cstdint>
#include <string>

#include "swarmelconn/vnet_types.h"

namespace swarmelconn {

std::string addressBlockText(const AddressBlock& block);
// Dotted form of an address in network byte order.
std::string ipv4Text(uint32_t address);

}  // namespace swarmelconn
