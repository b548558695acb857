// Reads the game-menu server's reply to the options query (CMD_KSVR_PUBL_GETTOPTIONALL): a
// 40-byte package header, at offset 40 a u32 body length L, then L bytes of the serialised
// CMD_KSVR_PUBL_GETTOPTIONALL_response, whose first option with the key "uuserid" names the
// café's netbar id.
//
// Contract of ReadNetbarReply(reply, available): `available` bytes at `reply` may be read and no
// more; the package's own total length (u32 at 4) must lie within them.
//   Found      the value text of the first "uuserid" option is in `value`;
//   NoKey      the reply is well formed and has no such option;
//   BadStatus  the status word (u32 at 20) is not 0;
//   BadLength  fewer than 40 bytes, a total length below 44 (40-43: no room for L), a total
//              beyond `available`, or a total below L + 44 (computed in 64 bits: an L near 2^32
//              cannot wrap); `detail` names the check;
//   BadBody    the L bytes do not parse as the options message.
// Nothing is allocated from L: the message is parsed in place from the bounded bytes.
//
// Thread-safety: pure function; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kcore {

inline constexpr const char* kNetbarIdKey = "uuserid";

enum class NetbarReplyStatus { Found, NoKey, BadStatus, BadLength, BadBody };

struct NetbarReply {
  NetbarReplyStatus status = NetbarReplyStatus::BadLength;
  std::string value;
  const char* detail = "";
};

NetbarReply ReadNetbarReply(const uint8_t* reply, size_t available);

// The netbar id a reply text stands for: true and the value when the text is one to ten decimal
// digits of at most 4294967295, nothing else (no sign, blank or line end); else false and 0.
bool ParseNetbarId(const std::string& text, uint32_t& id);

}  // namespace kcore
