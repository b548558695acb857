// Records that cross the connection library's interface, laid out byte for byte as the transfer
// service reads and writes them (little-endian, natural alignment, no padding surprises: every
// layout is pinned by static_assert).
//
// Addresses are IPv4 in network byte order as they sit in a sockaddr_in (what inet_ntop prints);
// ports and words are host-order u16 values.
//
// Thread-safety: plain data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swarmelconn {

// The completion record of an overlapped call; callers embed it at the start of their own record.
// Connect: `code` is the kind code (1..5) or an error, `socket` the new socket or -1.
// Receive/send: `code` is 0 or an error (995 when the socket was closed under it), `socket`
// holds the number of bytes moved (also handed out as the completion's byte count).
struct VOverlapped {
  uint32_t code = 0;
  uint32_t reserved = 0;
  int64_t socket = 0;
  uint64_t offset = 0;   // unused by the library
  void* event = nullptr; // unused by the library
};
static_assert(sizeof(VOverlapped) == 32 && offsetof(VOverlapped, socket) == 8);

// One buffer of a gather send.
struct VBuf {
  uint32_t len;
  const char* buf;
};

// Login record: kind at 0 (1, or 7 with an account), own node id at 8, 5 at 20 with an account,
// account x 256 at 24, 127.0.0.1 at 32.
struct BuddyItem {
  uint32_t kind = 0;
  uint32_t reserved0 = 0;
  uint64_t node = 0;
  uint32_t reserved1 = 0;
  uint32_t field20 = 0;
  uint32_t account = 0;
  uint32_t reserved2 = 0;
  uint32_t address = 0;
  uint8_t rest[28] = {};
};
static_assert(sizeof(BuddyItem) == 64 && offsetof(BuddyItem, node) == 8 && offsetof(BuddyItem, field20) == 20 &&
              offsetof(BuddyItem, account) == 24 && offsetof(BuddyItem, address) == 32);
using BUDDYITEM = BuddyItem;

// The 24-byte peer address block a tracker hands out (also at offset 28 of BuddyItemEx).
struct AddressBlock {
  uint32_t address1 = 0;
  uint32_t address2 = 0;
  uint32_t address3 = 0;
  uint16_t word1 = 0;
  uint16_t word2 = 0;  // the port connections go to
  uint16_t word3 = 0;
  uint16_t word4 = 0;
  uint32_t account = 0;
};
static_assert(sizeof(AddressBlock) == 24);

// Peer information record: size fields 88 at 2 and 48 at 4, node id at 8, the address block at
// 28 (addresses at 28, 32, 36; words at 40, 42, 44, 46; account at 48).
struct BuddyItemEx {
  uint16_t reserved0 = 0;
  uint16_t size = 88;
  uint32_t size2 = 48;
  uint64_t node = 0;
  uint8_t reserved1[12] = {};
  AddressBlock block;
  uint8_t rest[36] = {};
};
static_assert(sizeof(BuddyItemEx) == 88 && offsetof(BuddyItemEx, size) == 2 && offsetof(BuddyItemEx, size2) == 4 &&
              offsetof(BuddyItemEx, node) == 8 && offsetof(BuddyItemEx, block) == 28);
using BUDDYITEMEX = BuddyItemEx;

// Posted with the listener's key for every accepted connection; freed with vnet_free_accepted.
struct AcceptedConnection {
  uint32_t kind = 0;
  uint32_t reserved = 0;
  int64_t socket = -1;
  uint64_t node = 0;
};
static_assert(offsetof(AcceptedConnection, socket) == 8 && offsetof(AcceptedConnection, node) == 16);

// Accept callback: (peer node id, kind code, context) -> -1 refuses the connection.
using AcceptCallback = int (*)(uint64_t node, uint32_t kind, void* context);

inline constexpr uint64_t kNodeMask = 0xFFFFFFFFFFFFull;  // node ids are 48 bits

// Kind codes of a connection (what the service calls TCP_D, TCP_R, TCP_T, UDP_T, UDP_D). Ours
// are always direct TCP; the others exist only through the FORCE_KIND test setting.
inline constexpr uint32_t kKindDirect = 1;
inline constexpr uint32_t kKindMax = 5;

// vnet_state values.
inline constexpr uint32_t kStateOff = 0;
inline constexpr uint32_t kStateLoggingIn = 1;
inline constexpr uint32_t kStateLoggedIn = 2;

}  // namespace swarmelconn
