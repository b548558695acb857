/*
 * Formats peer addresses for the log, with addressBlockText building its line from the dotted
 * strings ipv4Text returns.
 */
#include "swarmelconn/address_text.h"

#include <arpa/inet.h>

#include <cstdio>

namespace swarmelconn {

std::string ipv4Text(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  // The value is already in network byte order and goes in unswapped; a swap would reverse the
  // printed numbers.
  in.s_addr = address;
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::string addressBlockText(const AddressBlock& b) {
  char text[128];
  if (b.address1 == b.address2) {
    std::snprintf(text, sizeof text, "%s:%u", ipv4Text(b.address2).c_str(), b.word2);
  } else {
    std::snprintf(text, sizeof text, "%s:%u:%u->%s:%u:%u->%s", ipv4Text(b.address2).c_str(), b.word2, b.word4,
                  ipv4Text(b.address1).c_str(), b.word1, b.word3, ipv4Text(b.address3).c_str());
  }
  return text;
}

}  // namespace swarmelconn
