// The netbar reply reader over hand-built replies: the order of its checks, the lengths that must
// not wrap, the first "uuserid" option, and the rule for the text that may be kept.
#include "kestrix/download/engine/netbar_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "include/msg/publicmsg.pb.h"
#include "platform/little_endian.h"

namespace {

using kcore::NetbarReplyStatus;
using Options = std::vector<std::pair<std::string, std::string>>;

// Options is a list of pairs, not a map, so the order and any repeated key reach the message as
// written; the cases on the first of two equal keys depend on that.
std::string serialise(const Options& options) {
  vyr_msg::trovgamemgr::publicmsg::CMD_KSVR_PUBL_GETTOPTIONALL_response m;
  for (const auto& [k, v] : options) {
    auto* o = m.add_values();
    o->set_key(k);
    o->set_value(v);
  }
  return m.SerializeAsString();
}

// Header, u32 L, the message bytes; total and L as given or as they are.
std::vector<uint8_t> reply(const std::string& message, uint32_t status = 0, std::optional<uint32_t> total = {},
                           std::optional<uint32_t> bodyLength = {}) {
  // The message starts at 44: 40 header bytes, then the four of L at offset 40. Header fields not
  // stored below stay 0.
  std::vector<uint8_t> r(44 + message.size(), 0);
  std::copy(message.begin(), message.end(), r.begin() + 44);
  platform::storeU32(&r[0], 0x2E767972);
  // The total counts header, L and message together. An override changes only the stored number,
  // never the size of the vector, so a case can claim more or fewer bytes than it has.
  platform::storeU32(&r[4], total.value_or(uint32_t(r.size())));
  platform::storeU32(&r[8], 3);
  platform::storeU32(&r[12], 1);
  platform::storeU32(&r[16], 257);
  platform::storeU32(&r[20], status);
  platform::storeU32(&r[40], bodyLength.value_or(uint32_t(message.size())));
  return r;
}

}  // namespace

TEST(NetbarReply, ChecksAndTheFirstUuserid) {
  const std::string both = serialise({{"szUrl", "x"}, {"uuserid", "12345"}, {"uuserid", "777"}});
  const std::string none = serialise({{"szUrl", "x"}, {"UUSERID", "1"}});
  // The row with status 5 also carries the bad total 42, so BadStatus proves that the status is
  // checked before the lengths. In the wrap row, 44 + 0xFFFFFFF0 would come to 28 in 32 bits and
  // seem to fit; the reader must still refuse it.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t cut;  // bytes offered to the reader (0: all)
    NetbarReplyStatus status;
    std::string value;
  } const cases[] = {
      {"first uuserid wins", reply(both), 0, NetbarReplyStatus::Found, "12345"},
      {"key compared exactly", reply(none), 0, NetbarReplyStatus::NoKey, ""},
      {"empty options", reply(""), 0, NetbarReplyStatus::NoKey, ""},
      {"status not 0 is looked at first", reply(both, 5, 42), 0, NetbarReplyStatus::BadStatus, ""},
      {"total 42: no room for L", reply(both, 0, 42), 0, NetbarReplyStatus::BadLength, ""},
      {"total 40", reply(both, 0, 40), 0, NetbarReplyStatus::BadLength, ""},
      {"total below the header", reply(both, 0, 12), 0, NetbarReplyStatus::BadLength, ""},
      {"L near 2^32 does not wrap", reply(both, 0, {}, 0xFFFFFFF0u), 0, NetbarReplyStatus::BadLength, ""},
      {"L one byte too long", reply(both, 0, {}, uint32_t(both.size() + 1)), 0, NetbarReplyStatus::BadLength, ""},
      {"total beyond the bytes there are", reply(both, 0, 4096), 0, NetbarReplyStatus::BadLength, ""},
      {"fewer bytes than a header", reply(both), 39, NetbarReplyStatus::BadLength, ""},
      {"body that is no message", reply(std::string("\xff\xff\xff", 3)), 0, NetbarReplyStatus::BadBody, ""},
      {"L shorter than the message: a cut message", reply(both, 0, {}, 3), 0, NetbarReplyStatus::BadBody, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = kcore::ReadNetbarReply(c.bytes.data(), c.cut ? c.cut : c.bytes.size());
    EXPECT_EQ(r.status, c.status) << r.detail;
    EXPECT_EQ(r.value, c.value);
  }
  // A null pointer is refused even though the length offered, 100, would be enough for a header.
  EXPECT_EQ(kcore::ReadNetbarReply(nullptr, 100).status, NetbarReplyStatus::BadLength);
}

TEST(NetbarReply, OnlyDecimalDigitsOf32BitsAreANetbarId) {
  // 4294967295 is the largest value of 32 bits and 4294967296 the first that no longer fits.
  // Leading zeros are accepted, while a sign, a space, a hex prefix or a line break is refused, so
  // text that passes holds digits only.
  struct Case {
    const char* text;
    bool ok;
    uint32_t id;
  } const cases[] = {
      {"12345", true, 12345},
      {"0", true, 0},
      {"4294967295", true, 4294967295u},
      {"0000012", true, 12},
      {"4294967296", false, 0},
      {"99999999999", false, 0},
      {"", false, 0},
      {"12\r\nszUrl=x", false, 0},
      {"12 ", false, 0},
      {"+12", false, 0},
      {"-1", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 99, so the check on id shows that the parser writes it on both outcomes: the
    // number on success, 0 on refusal.
    uint32_t id = 99;
    EXPECT_EQ(kcore::ParseNetbarId(c.text, id), c.ok);
    EXPECT_EQ(id, c.id);
  }
}
