/*
 * Builds replies in a byte buffer through a bounded writer, appends task records to them, and
 * later copies out the whole frames that may be sent.
 */
#include "kestrix/servers/cmdserver/gm_reply.h"

#include <cstring>

#include "kestrix/servers/cmdserver/gm_protocol.h"

namespace kestrix {

CPkgHelper StartGmReply(std::vector<uint8_t>& buffer, size_t size, uint32_t command) {
  buffer.assign(size < kGmHeaderSize ? kGmHeaderSize : size, 0);
  // The package header's sub-command word is GM's version and its version word GM's reserved 0.
  CPkgHelper reply(buffer.data(), buffer.size(), command, kGmVersion);
  reply.setMagic(kGmMagic, 0);
  return reply;
}

void PushGmTaskRecord(CPkgHelper& reply, const kcore::TaskProgress& task) {
  const std::u16string name = kcore::WideField(task.name);
  reply.PushU32(task.gameId);
  reply.PushU32(task.speed);
  reply.PushU32(task.timeLeft);
  // The three 64-bit values are laid out as bytes and pushed as one block of 24.
  uint8_t wide[24];
  platform::storeU64(wide, uint64_t(task.bytesToUpdate));
  platform::storeU64(wide + 8, uint64_t(task.totalBytes));
  platform::storeU64(wide + 16, uint64_t(task.bytesTransferred));
  reply.PushBytes(wide, sizeof wide);
  reply.PushU32(uint32_t(name.size()));
  // One zeroed unit more than the name supplies the closing 0: a 3-unit name sends 8 bytes, while
  // the count before it says 3.
  std::vector<uint8_t> units(2 * name.size() + 2, 0);
  for (size_t i = 0; i < name.size(); ++i) platform::storeU16(units.data() + 2 * i, name[i]);
  reply.PushBytes(units.data(), units.size());
  reply.PushU32(task.state);
  uint32_t percentBits;
  static_assert(sizeof percentBits == sizeof task.percentF);
  // Copies the bit pattern, not the rounded value: 50.0 goes out as 0x42480000.
  std::memcpy(&percentBits, &task.percentF, sizeof percentBits);
  reply.PushU32(percentBits);
}

std::vector<uint8_t> SendableGmReply(const std::vector<uint8_t>& buffer) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (buffer.size() - at >= kGmHeaderSize) {
    const uint32_t length = GmTotalLength(buffer.data() + at);
    // A zero length would never advance `at`, and the loop would not end.
    if (length == 0 || length > buffer.size() - at) break;
    out.insert(out.end(), buffer.begin() + at, buffer.begin() + at + length);
    at += length;
  }
  return out;
}

}  // namespace kestrix
