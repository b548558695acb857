// Reading values out of settings text: decimal numbers, IPv4 addresses with a port, and the
// ordering of names that ignores ASCII case.
//
// Contract:
//  - parse_number(text, end): characters 9 to 32 are skipped, then an optional '+' or '-', then
//    decimal digits up to the first non-digit; no digits give 0. Values wrap modulo 2^64. *end
//    (when given) receives the position after the last character used.
//  - parse_ipv4(text, out): four parts separated by '.', each read as parse_number reads it and
//    taken modulo 256, stored in order into out (family AF_INET, sin_zero cleared); when ':'
//    follows the fourth part, the port is the number after it, stored in network order (cut to
//    16 bits) and returned as read, so a value of 65536 or more, or a negative one, is visible to
//    the caller; without ':' the port is 0. A missing '.' gives kBadAddress (0xFFFFFFFF).
//  - compare_names(a, b) -> -1, 0, 1: byte by byte as zero-terminated texts (the end of a view
//    acts as its terminator); where two bytes differ, 'A'..'Z' are folded to lower case and the
//    bytes compared again as signed 8-bit values, so bytes of 0x80 and above sort before ASCII.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace swarmelsrv {

inline constexpr uint32_t kBadAddress = 0xFFFFFFFF;

int64_t parse_number(std::string_view text, size_t* end = nullptr);
uint32_t parse_ipv4(std::string_view text, sockaddr_in* out);
int compare_names(std::string_view a, std::string_view b);

}  // namespace swarmelsrv
