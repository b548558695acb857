/*
 * Converts the protocol record between struct and bytes and judges records that arrive,
 * checkRequest on the serving side and checkReplyHeader on the asking side. Both test the received
 * size before they decode, because the decoder reads all 32 bytes unconditionally. The reply check
 * takes its length bound from the request that was sent, through maxReplyPayload, and not from the
 * reply.
 */
#include "swarmelsrv/transfer/peer_request.h"

#include <algorithm>

#include "platform/little_endian.h"
#include "swarmelsrv/transfer/checksum_list.h"

namespace swarmelsrv {

void encodePeerRequest(const PeerRequest& r, uint8_t out[kPeerRequestBytes]) {
  out[0] = r.type;
  out[1] = r.zero;
  platform::storeU16(out + 2, r.flags);
  platform::storeU32(out + 4, r.length);
  std::copy(r.contentId.begin(), r.contentId.end(), out + 8);
  platform::storeU64(out + 24, r.argument);
}

PeerRequest decodePeerRequest(const uint8_t data[kPeerRequestBytes]) {
  PeerRequest r;
  r.type = data[0];
  r.zero = data[1];
  r.flags = platform::loadU16(data + 2);
  r.length = platform::loadU32(data + 4);
  std::copy(data + 8, data + 24, r.contentId.begin());
  r.argument = platform::loadU64(data + 24);
  return r;
}

namespace {
bool knownType(uint8_t type) {
  return type == kTypeTorrentSize || type == kTypeTorrentChunk || type == kTypeSectorBitmap ||
         type == kTypeSectorRun || type == kTypeChecksumList;
}
}  // namespace

RequestCheck checkRequest(const uint8_t* data, size_t received, PeerRequest& out) {
  if (received < 8) return RequestCheck::kDisconnected;
  if (received < kPeerRequestBytes) return RequestCheck::kBadRequest;
  // The record is stored before the verdict: a refusal on the next line leaves the rejected record
  // in out, while the short-input returns above leave out untouched.
  out = decodePeerRequest(data);
  if (out.length != 0 || !knownType(out.type)) return RequestCheck::kBadRequest;
  return RequestCheck::kOk;
}

uint32_t maxReplyPayload(const PeerRequest& request, uint32_t preparedBytes) {
  switch (request.type) {
    // A request for 4096 bytes at offset 8192 carries 4096 in the high half, so its reply may
    // announce at most 4096.
    case kTypeTorrentChunk: return request.argumentHigh();
    case kTypeSectorBitmap:
    case kTypeSectorRun: return preparedBytes;
    case kTypeChecksumList: return kMaxChecksumListBytes;
    default: return 0;
  }
}

ReplyCheck checkReplyHeader(const uint8_t* data, size_t received, const PeerRequest& outstanding,
                            const ContentId* listedFolder, uint32_t preparedBytes, PeerRequest& out) {
  if (received < kPeerRequestBytes) return ReplyCheck::kDisconnected;
  out = decodePeerRequest(data);
  // A null listedFolder skips this test. A foreign ContentId is reported ahead of a bad type when
  // a reply has both.
  if (listedFolder && out.contentId != *listedFolder) return ReplyCheck::kContentIdInconsistent;
  if (out.type != kTypeTorrentChunk && out.type != kTypeSectorBitmap && out.type != kTypeSectorRun &&
      out.type != kTypeChecksumList)
    return ReplyCheck::kUnknownResponse;
  if (out.type != outstanding.type) return ReplyCheck::kUnknownResponse;  // not an answer to what was asked
  // The types are known to match here, so the bound of the outstanding request fits this reply; a
  // length equal to the bound passes.
  if (out.length > maxReplyPayload(outstanding, preparedBytes)) return ReplyCheck::kPayloadTooLarge;
  return ReplyCheck::kOk;
}

}  // namespace swarmelsrv
