/*
 * Checks a reply's header and lengths against the bytes at hand before parsing its options, then
 * copies out the first matching option as text. ParseNetbarId is the separate second step that
 * decides whether this text is a usable number.
 */
#include "kestrix/download/engine/netbar_reply.h"

#include <climits>

#include "kestrix/common/net/pkg_header.h"
#include "include/msg/publicmsg.pb.h"
#include "platform/little_endian.h"

namespace kcore {

namespace {

constexpr size_t kBodyLengthOffset = 40;
constexpr size_t kBodyOffset = 44;

NetbarReply failed(NetbarReplyStatus status, const char* detail) {
  NetbarReply r;
  r.status = status;
  r.detail = detail;
  return r;
}

}  // namespace

NetbarReply ReadNetbarReply(const uint8_t* reply, size_t available) {
  // The whole header must be present before its status and length words are read.
  if (reply == nullptr || available < kestrix::kPkgHeaderSize)
    return failed(NetbarReplyStatus::BadLength, "package position over range");
  // Tested before the lengths, so a refused request reports BadStatus even when its lengths are
  // wrong too.
  if (platform::loadU32(reply + kestrix::kPkgOffStatus) != 0) return failed(NetbarReplyStatus::BadStatus, "status");
  const uint64_t total = platform::loadU32(reply + kestrix::kPkgOffLength);
  if (total < kestrix::kPkgHeaderSize) return failed(NetbarReplyStatus::BadLength, "package position over range");
  if (total < kBodyOffset) return failed(NetbarReplyStatus::BadLength, "packageex out of range");
  if (total > available) return failed(NetbarReplyStatus::BadLength, "package out of range");
  const uint64_t bodyLength = platform::loadU32(reply + kBodyLengthOffset);
  // A total of 60 with a body length of 16 just fits (16 + 44), while 17 is refused. A larger
  // total passes and its extra bytes are ignored. The INT_MAX limit keeps the cast for
  // ParseFromArray from going negative.
  if (total < bodyLength + kBodyOffset || bodyLength > uint64_t(INT_MAX))
    return failed(NetbarReplyStatus::BadLength, "package out of range");

  vyr_msg::trovgamemgr::publicmsg::CMD_KSVR_PUBL_GETTOPTIONALL_response options;
  if (!options.ParseFromArray(reply + kBodyOffset, int(bodyLength)))
    return failed(NetbarReplyStatus::BadBody, "options do not parse");
  for (const auto& option : options.values()) {
    // The first match wins even if its value is empty; ParseNetbarId then refuses the empty text.
    if (option.key() == kNetbarIdKey) {
      NetbarReply r;
      r.status = NetbarReplyStatus::Found;
      r.value = option.value();
      return r;
    }
  }
  return failed(NetbarReplyStatus::NoKey, "no uuserid");
}

bool ParseNetbarId(const std::string& text, uint32_t& id) {
  id = 0;
  // Ten digits reach at most 9999999999, so the 64-bit sum below cannot overflow and one range
  // check after the loop is enough: 4294967296 is refused there.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  id = uint32_t(value);
  return true;
}

}  // namespace kcore
