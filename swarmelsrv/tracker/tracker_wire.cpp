/*
 * Translates between the tracker protocol's byte layouts and plain structs, keeping no state
 * between calls. Integers pass through the little-endian helpers, while IPv4 addresses are copied
 * raw so that they stay in network order. The logon parser tests each claimed count against the
 * bytes left before it allocates or reads; the fixed-layout decoders take a bare pointer and leave
 * the length check to their caller.
 */
#include "swarmelsrv/tracker/tracker_wire.h"

#include <cstring>

#include "enginecommon/md5.h"
#include "platform/little_endian.h"
#include "swarmelconn/address_text.h"

namespace swarmelsrv {

using platform::loadU16;
using platform::loadU32;
using platform::loadU64;
using platform::storeU16;
using platform::storeU32;

namespace {

// memcpy rather than loadU32: the four bytes keep their order in memory on any host, and p needs
// no alignment.
uint32_t loadAddress(const uint8_t* p) {
  uint32_t a;
  std::memcpy(&a, p, 4);
  return a;
}
void storeAddress(uint8_t* p, uint32_t a) { std::memcpy(p, &a, 4); }

}  // namespace

void formTrackerRequest(uint64_t node, uint16_t type, uint32_t argument, const uint8_t* body, size_t bodyBytes,
                        std::vector<uint8_t>& out) {
  // Exactly header plus body, so a reused vector keeps no tail of a longer request. The resize may
  // reallocate, so body must not point into out.
  out.resize(kTrackerHeaderBytes + bodyBytes);
  TrackerHeader h;
  h.node_id = node;
  h.type = type;
  h.argument = argument;
  h.body_length = static_cast<uint32_t>(bodyBytes);
  encode_tracker_header(h, out.data());
  if (bodyBytes) std::memcpy(out.data() + kTrackerHeaderBytes, body, bodyBytes);
}

// Reads 16 bytes unchecked; isRestartNotice, for one, tests the received length before it calls
// this.
TrackerReplyHeader decodeTrackerReply(const uint8_t* in) {
  TrackerReplyHeader r;
  r.serverAddress = loadAddress(in);
  r.stateFlag = loadU16(in + 4);
  r.type = loadU16(in + 6);
  r.argument = loadU32(in + 8);
  r.bodyLength = loadU32(in + 12);
  return r;
}

void storeAddressBlock(uint8_t* out, const swarmelconn::AddressBlock& b) {
  storeAddress(out, b.address1);
  storeAddress(out + 4, b.address2);
  storeAddress(out + 8, b.address3);
  storeU16(out + 12, b.word1);
  storeU16(out + 14, b.word2);
  storeU16(out + 16, b.word3);
  storeU16(out + 18, b.word4);
  storeU32(out + 20, b.account);
}

swarmelconn::AddressBlock loadAddressBlock(const uint8_t* in) {
  swarmelconn::AddressBlock b;
  b.address1 = loadAddress(in);
  b.address2 = loadAddress(in + 4);
  b.address3 = loadAddress(in + 8);
  b.word1 = loadU16(in + 12);
  b.word2 = loadU16(in + 14);
  b.word3 = loadU16(in + 16);
  b.word4 = loadU16(in + 18);
  b.account = loadU32(in + 20);
  return b;
}

// Blocks that differ only in account compare equal.
bool sameRegisteredAddress(const swarmelconn::AddressBlock& a, const swarmelconn::AddressBlock& b) {
  return a.address1 == b.address1 && a.address2 == b.address2 && a.address3 == b.address3 && a.word1 == b.word1 &&
         a.word2 == b.word2 && a.word3 == b.word3 && a.word4 == b.word4;
}

size_t formRegistrationBody(const RegistrationInput& in, uint8_t out[40]) {
  swarmelconn::AddressBlock b = in.block;
  // b is a copy, so the caller's block keeps its own word1: 8 goes out as 12, while 4 stays 4.
  if (b.word1 & 8) b.word1 |= 4;
  // Only the first two addresses are replaced; address3 still goes out as given.
  if (in.disableNat) b.address1 = b.address2 = in.serverAddress;
  b.account = in.account;
  storeAddressBlock(out, b);
  // The short form leaves out[28] to out[39] unwritten, so the caller must send no more than the
  // returned length.
  if (in.lid != 0) {
    storeU32(out + 24, in.lid);
    return 28;
  }
  // A name shorter than 16 bytes is padded with zeros and a longer one is cut: 5 characters leave
  // 11 zero bytes.
  std::memset(out + 24, 0, kTrackerRegistrationNameBytes);
  std::memcpy(out + 24, in.name.data(), std::min(in.name.size(), kTrackerRegistrationNameBytes));
  return 40;
}

RegistrationParameters readRegistrationParameters(const uint8_t* body, size_t bodyBytes) {
  // The zeroed copy gives a short body its zeros: 10 bytes supply version, interval and the low
  // half of sendLimit, and the rest reads 0.
  uint8_t full[kTrackerParametersBody] = {};
  std::memcpy(full, body, std::min(bodyBytes, sizeof full));
  RegistrationParameters p;
  p.version = loadU32(full);
  p.interval = loadU32(full + 4);
  p.sendLimit = loadU32(full + 8);
  p.receiveLimit = loadU32(full + 12);
  p.mode = loadU64(full + 16);
  return p;
}

uint32_t maxConnectingFor(uint32_t interval) {
  // 55 gives 27 and 420 gives 10; 300 and 201 both come to 0 and so give 8. The result is at most
  // 49.
  const uint32_t n = (interval % 100) / 2;
  return n == 0 ? 8 : n;
}

bool intervalInRange(uint32_t interval) { return interval >= 55 && interval <= 420; }

uint64_t announceIntervalMsFor(uint32_t interval, uint32_t unitMs) {
  // Widened to 64 bits before multiplying. With a unit of 512, both 300 and an out-of-range 600
  // give 153600 ms.
  return uint64_t{intervalInRange(interval) ? interval : 300u} * unitMs;
}

std::optional<PeerGroups> parseLogonBody(const uint8_t* body, size_t bodyBytes) {
  if (bodyBytes < 8) return std::nullopt;
  PeerGroups out;
  out.version = loadU32(body);
  const uint32_t count = loadU32(body + 4);
  size_t at = 8;
  // Each group needs at least its 8-byte head: a count beyond that cannot be real.
  if (count > (bodyBytes - at) / 8) return std::nullopt;
  out.groups.reserve(count);
  for (uint32_t g = 0; g < count; ++g) {
    // Still needed after the test on count: the pairs of earlier groups use up bytes which that
    // test had allowed for later heads.
    if (bodyBytes - at < 8) return std::nullopt;
    PeerGroup group;
    group.id = loadU32(body + at);
    const uint32_t pairs = loadU32(body + at + 4);
    at += 8;
    // at never passes bodyBytes, so the subtraction cannot wrap; once this holds, the pair loop
    // needs no checks of its own.
    if (pairs > (bodyBytes - at) / 8) return std::nullopt;
    group.pairs.reserve(pairs);
    for (uint32_t i = 0; i < pairs; ++i, at += 8) group.pairs.emplace_back(loadAddress(body + at), loadAddress(body + at + 4));
    out.groups.push_back(std::move(group));
  }
  return out;
}

std::string peerGroupsIniText(const PeerGroups& groups) {
  std::string text = "[ver]\r\nver=" + std::to_string(groups.version) + "\r\n";
  for (const PeerGroup& g : groups.groups) {
    text += "[" + std::to_string(g.id) + "]\r\n";
    for (const auto& [a, b] : g.pairs) text += swarmelconn::ipv4Text(a) + "=" + swarmelconn::ipv4Text(b) + "\r\n";
  }
  return text;
}

// An incomplete entry at the end is not counted: 86 bytes leave 70 after the first 16, which makes
// 2 entries.
size_t peerEntryCount(size_t bodyBytes) { return bodyBytes < 16 ? 0 : (bodyBytes - 16) / kTrackerPeerEntryBytes; }

// index must be below peerEntryCount for the same body. Top 16 bits of 0x8005 in the first word
// decode as complete with value 5.
PeerEntry peerEntryAt(const uint8_t* body, size_t index) {
  const uint8_t* p = body + 16 + index * kTrackerPeerEntryBytes;
  const uint64_t word = loadU64(p);
  PeerEntry e;
  e.node = word & kTrackerNodeIdMask;
  e.value = static_cast<uint16_t>((word >> 48) & 0x7FFF);
  e.complete = (word >> 63) != 0;
  e.block = loadAddressBlock(p + 8);
  return e;
}

bool isRestartNotice(const uint8_t* datagram, size_t received) {
  if (received < kTrackerHeaderBytes) return false;
  const TrackerReplyHeader h = decodeTrackerReply(datagram);
  // The sum is made in 64 bits, so a body length near 2^32 cannot wrap to a small number and pass.
  return uint64_t{h.bodyLength} + kTrackerHeaderBytes <= received && h.type == kTrackerRefusal;
}

uint16_t statisticsRate(uint64_t bytesPerSecond) {
  // The bound is the first rate whose shift gives 0xFFFF; from 65536 units on, the cast would drop
  // high bits. 1 MiB per second gives 32.
  return bytesPerSecond >= 0x7FFF8000u ? 0xFFFF : static_cast<uint16_t>(bytesPerSecond >> 15);
}

void formStatisticsBody(const StatisticsFields& f, uint8_t out[kTrackerStatisticsBody]) {
  // Connection counts keep their low 16 bits, whereas the rates saturate.
  storeU16(out, static_cast<uint16_t>(f.sendingConnections));
  storeU16(out + 2, static_cast<uint16_t>(f.peakSendingConnections));
  storeU16(out + 4, statisticsRate(f.sendingRate));
  storeU16(out + 6, statisticsRate(f.peakSendingRate));
  storeU16(out + 8, static_cast<uint16_t>(f.receivingConnections));
  storeU16(out + 10, static_cast<uint16_t>(f.peakReceivingConnections));
  storeU16(out + 12, statisticsRate(f.receivingRate));
  storeU16(out + 14, statisticsRate(f.peakReceivingRate));
  out[16] = f.udpReceiveShare;
  out[17] = f.udpSendShare;
  // Units of 16 GiB, rounded down: 100 GiB sent gives 6.
  const uint64_t total = f.totalBytesSent >> 34;
  storeU16(out + 18, static_cast<uint16_t>(total));
  storeU32(out + 20, static_cast<uint16_t>(total));
}

bool contentIdLess(const ContentId& a, const ContentId& b) {
  const uint64_t ah = loadU64(a.data() + 8), bh = loadU64(b.data() + 8);
  if (ah != bh) return ah < bh;
  return loadU64(a.data()) < loadU64(b.data());
}

std::string contentIdHex(const ContentId& id) { return md5_hex(id.data()); }

}  // namespace swarmelsrv
