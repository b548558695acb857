/*
 * Splits a connection's receive buffer into complete frames, hands the acceptable ones to a
 * callback and keeps an unfinished tail for the next read.
 */
#include "kestrix/servers/cmdserver/gm_frame_cutter.h"

#include "kestrix/servers/cmdserver/gm_protocol.h"

namespace kestrix {

void CutGmFrames(std::vector<uint8_t>& buffer, const std::function<void(const uint8_t*, size_t)>& serve) {
  size_t at = 0;
  while (buffer.size() - at >= kGmHeaderSize) {
    const uint8_t* frame = buffer.data() + at;
    const uint32_t length = GmTotalLength(frame);
    if (length < kGmHeaderSize) {
      at = buffer.size();
      break;
    }
    if (length > buffer.size() - at) {
      if (length > kGmMaxPendingFrame) at = buffer.size();
      break;
    }
    if (GmHeaderAccepted(frame) && GmCommandKnown(GmCommandOf(frame))) serve(frame, length);
    at += length;
  }
  // Erased once, after the walk, so the frame pointers given to `serve` stay valid during it.
  buffer.erase(buffer.begin(), buffer.begin() + long(at));
}

}  // namespace kestrix
