// The tracker protocol's messages as bytes: requests the node sends, and the replies and
// datagrams it reads. Every integer is little-endian; IPv4 addresses are 4 bytes in network
// order (as in sockaddr_in); a folder is named by its 16-byte content id.
//
// Contract:
//  - formTrackerRequest: header (enginecommon/tracker_header.h: node id bits 0-47, type in
//    bytes 6-7, argument, body length) followed by the body, into `out`.
//  - decodeTrackerReply: a reply header. Bytes 0-3 are the tracker's server address, 4-5 the
//    state flag; the rest as in a request.
//  - Address blocks (24 bytes) are stored and loaded field by field; the registration body takes
//    bytes 0-19 of the own block (word 1 gets bit 2 whenever bit 3 is set; with disable_nat both
//    addresses 1 and 2 carry the server address), then the account value, then the lid (28 bytes)
//    or, with lid 0, the 16-byte registration name (40 bytes).
//  - readRegistrationParameters: bytes a body lacks read as 0 (the interval of a short reply
//    still counts, as the protocol wants it read from every type-1 reply).
//  - parseLogonBody: nullopt when the group and pair counts claim more than the body holds, so a
//    count never sizes an allocation beyond the body; bytes after the last group are ignored.
//  - Peer lists: the id, then as many whole 32-byte entries as the body holds.
//  - isRestartNotice: a datagram is used only when its header's body length plus 16 is at most
//    the bytes received and its type is 127.
//  - Statistics rates are bytes per second shifted right by 15; 0x7FFF8000 or more is 0xFFFF.
//
// Thread-safety: pure functions on caller-owned memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "enginecommon/tracker_header.h"
#include "swarmelconn/vnet_types.h"

namespace swarmelsrv {

using ContentId = std::array<uint8_t, 16>;

inline constexpr uint16_t kTrackerLogon = 0;
inline constexpr uint16_t kTrackerRegisterFirst = 1;  // also the type of a registration reply
inline constexpr uint16_t kTrackerRegisterAgain = 2;
inline constexpr uint16_t kTrackerAnnounce = 3;       // argument 1 complete, 0 being fetched
inline constexpr uint16_t kTrackerFetchSeeding = 4;
inline constexpr uint16_t kTrackerRemove = 5;
inline constexpr uint16_t kTrackerGoodbye = 6;
inline constexpr uint16_t kTrackerStatistics = 7;
inline constexpr uint16_t kTrackerFetchPlain = 8;
inline constexpr uint16_t kTrackerRefusal = 127;

inline constexpr uint32_t kTrackerNoArgument = 0xFFFFFFFF;
inline constexpr uint32_t kTrackerMaxReplyBody = 65157;
inline constexpr uint32_t kTrackerBatchIds = 89;
inline constexpr size_t kTrackerUdpArea = 65408;
inline constexpr size_t kTrackerStatisticsBody = 24;
inline constexpr size_t kTrackerParametersBody = 24;
inline constexpr size_t kTrackerPeerEntryBytes = 32;
inline constexpr size_t kTrackerRegistrationNameBytes = 16;

// Reader results besides the socket errors.
inline constexpr int kTrackerErrShortHeader = 11;
inline constexpr int kTrackerErrBodyTooLong = 12;
inline constexpr int kTrackerErrClosed = 13;

void formTrackerRequest(uint64_t node, uint16_t type, uint32_t argument, const uint8_t* body, size_t bodyBytes,
                        std::vector<uint8_t>& out);

struct TrackerReplyHeader {
  uint32_t serverAddress = 0;  // network order
  uint16_t stateFlag = 0;
  uint16_t type = 0;
  uint32_t argument = 0;
  uint32_t bodyLength = 0;
};
TrackerReplyHeader decodeTrackerReply(const uint8_t* in);

void storeAddressBlock(uint8_t* out, const swarmelconn::AddressBlock& block);
swarmelconn::AddressBlock loadAddressBlock(const uint8_t* in);
// Addresses and words only (bytes 0-19), the part a registration carries.
bool sameRegisteredAddress(const swarmelconn::AddressBlock& a, const swarmelconn::AddressBlock& b);

struct RegistrationInput {
  swarmelconn::AddressBlock block;
  bool disableNat = false;
  uint32_t serverAddress = 0;  // network order
  uint32_t account = 0;        // nid x 256
  uint32_t lid = 0;
  std::string name;            // 16 ASCII bytes, used when lid is 0
};
// Returns the body length: 28 or 40.
size_t formRegistrationBody(const RegistrationInput& in, uint8_t out[40]);

struct RegistrationParameters {
  uint32_t version = 0;
  uint32_t interval = 0;
  uint32_t sendLimit = 0;
  uint32_t receiveLimit = 0;
  uint64_t mode = 0;
};
RegistrationParameters readRegistrationParameters(const uint8_t* body, size_t bodyBytes);
// (V mod 100) / 2, 8 when that is 0.
uint32_t maxConnectingFor(uint32_t interval);
// V replaced by 300 outside 55..420, times the unit (512 ms).
uint64_t announceIntervalMsFor(uint32_t interval, uint32_t unitMs);
bool intervalInRange(uint32_t interval);

struct PeerGroup {
  uint32_t id = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // network order
};
struct PeerGroups {
  uint32_t version = 0;
  std::vector<PeerGroup> groups;
};
std::optional<PeerGroups> parseLogonBody(const uint8_t* body, size_t bodyBytes);
// "[ver]", "ver=V", then "[id]" and "a=b" per pair, each line ending in CR LF.
std::string peerGroupsIniText(const PeerGroups& groups);

struct PeerEntry {
  uint64_t node = 0;      // bits 0-47
  uint16_t value = 0;     // bits 48-62
  bool complete = false;  // bit 63
  swarmelconn::AddressBlock block;
};
size_t peerEntryCount(size_t bodyBytes);
PeerEntry peerEntryAt(const uint8_t* body, size_t index);

bool isRestartNotice(const uint8_t* datagram, size_t received);

struct StatisticsFields {
  uint32_t sendingConnections = 0, peakSendingConnections = 0;
  uint64_t sendingRate = 0, peakSendingRate = 0;  // bytes per second
  uint32_t receivingConnections = 0, peakReceivingConnections = 0;
  uint64_t receivingRate = 0, peakReceivingRate = 0;
  uint8_t udpReceiveShare = 0, udpSendShare = 0;
  uint64_t totalBytesSent = 0;
};
uint16_t statisticsRate(uint64_t bytesPerSecond);
void formStatisticsBody(const StatisticsFields& f, uint8_t out[kTrackerStatisticsBody]);

// The order of the id sets: bytes 8-15 as a little-endian u64, then bytes 0-7.
bool contentIdLess(const ContentId& a, const ContentId& b);
std::string contentIdHex(const ContentId& id);

// The tracker threads' random steps: x := x * 214013 + 2531011 (mod 2^64), u = (x >> 16) & 0x7FFF.
struct TrackerRandom {
  uint64_t x = 0;
  uint32_t next() {
    x = x * 214013u + 2531011u;
    return static_cast<uint32_t>(x >> 16) & 0x7FFF;
  }
};
constexpr uint64_t announceDelayMs(uint64_t intervalMs, uint32_t u) { return intervalMs + (u * intervalMs) / 32768; }

}  // namespace swarmelsrv
