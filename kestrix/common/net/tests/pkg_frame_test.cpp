/*
 * Checks the package frame from both sides: the builders that write a 40-byte header and a body,
 * and the readers that take replies apart. Most reply bytes are put together by hand with small
 * helpers, so a reader is not merely tested against the matching writer and a header can announce
 * a false length. The length given to a reader is its bound even when the buffer behind it is
 * larger. Many cases compare the exact exception text, because different failures carry different
 * texts. Multi-byte values are little-endian throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "include/libsqlite/sqlite.pb.h"
#include "include/msg/publicmsg.pb.h"
#include "kestrix/common/net/package_reader.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/query_reply.h"
#include "protobuf/d9929.pb.h"

using namespace kestrix;

namespace {
// Writes the high half of each byte first, in memory order, so the little-endian magic 0x2E767972
// shows up as "7279762e".
std::string hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}
}  // namespace

TEST(PkgFrame, SqlTextPackageHasTheExactWireBytes) {
  auto pkg = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_EXEC_TEXT, u"abc");
  // The length 0x34 is 52: 40 bytes of header, 4 for the unit count, 6 for three UTF-16 units and
  // 2 for the terminator. The count of 3 leaves the terminator out.
  EXPECT_EQ(hex(pkg),
            "7279762e" "34000000" "03010000" "01000000" "01010000" "00000000"
            "0000000000000000" "0000000000000000"
            "03000000" "610062006300" "0000");
  // Units, not characters: a character outside the BMP is two units.
  auto wide = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_EXEC_TEXT, u"\U0001F600");
  // The fixed 46 bytes are the header (40), the count (4) and the terminator (2); two surrogate
  // units add 4, giving 50.
  EXPECT_EQ(wide.size(), 2u * 2 + 46);
  EXPECT_EQ(loadU32(&wide[40]), 2u);
}

TEST(PkgFrame, HelperKeepsTotalLengthAndRefusesOverflowWithoutWriting) {
  std::vector<uint8_t> buf(50, 0xEE);
  // Without a call to setMagic the helper writes the gkp magic and version, and the header alone
  // already counts as 40 bytes.
  CPkgHelper pkg(buf.data(), buf.size(), 0x101, 0);
  EXPECT_EQ(loadU32(&buf[0]), kPkgMagicGkp);
  EXPECT_EQ(loadU32(&buf[16]), kPkgVersionGkp);
  EXPECT_EQ(pkg.length(), 40u);
  pkg.PushU32(7);
  EXPECT_EQ(loadU32(&buf[4]), 44u);
  EXPECT_THROW(pkg.PushSqlText(u"x"), std::overflow_error);  // needs 8, 6 left
  EXPECT_THROW(pkg.PushBytes("1234567", 7), std::overflow_error);
  EXPECT_EQ(pkg.length(), 44u);
  EXPECT_EQ(loadU32(&buf[4]), 44u);
  // Six bytes fill the buffer to exactly 50. This also shows that the two refused pushes above
  // used up no room.
  pkg.PushBytes("123456", 6);
  EXPECT_EQ(loadU32(&buf[4]), 50u);
  // A buffer of 39 bytes cannot hold the header, so construction itself is refused.
  EXPECT_THROW(CPkgHelper(buf.data(), 39, 1, 0), std::invalid_argument);
}

TEST(PkgFrame, ReaderNeverReadsPastTheLength) {
  // The buffer stays 64 bytes in every case while the reader is told a smaller length. Reading too
  // far would find valid memory, so the exception is the sign that the bound was kept.
  std::vector<uint8_t> buf(64, 0);
  auto put = [&](size_t at, uint32_t v) { storeU32(&buf[at], v); };
  struct Case {
    const char* name;
    size_t length;
    std::function<void(PackageReader&)> read;
    bool throws;
  };
  // The cell takes bytes 40 to 49: count, two units, terminator. A length of 50 therefore just
  // fits, 48 loses the terminator and 46 cuts off the second unit.
  put(40, 2);       // count of a text cell
  buf[44] = 'h';
  buf[46] = 'i';    // terminator at 48..49 is zero
  const Case cases[] = {
      {"u32 with 3 bytes left", 43, [](PackageReader& r) { r.ReadU32(); }, true},
      {"u32 exactly fits", 44, [](PackageReader& r) { EXPECT_EQ(r.ReadU32(), 2u); }, false},
      {"length below header", 20, [](PackageReader& r) { r.ReadU32(); }, true},
      {"text fits with terminator", 50,
       [](PackageReader& r) {
         std::u16string s;
         r.ReadString(s);
         EXPECT_EQ(s, u"hi");
         EXPECT_EQ(r.remaining(), 0u);
       },
       false},
      {"text terminator missing", 48, [](PackageReader& r) { std::u16string s; r.ReadString(s); }, true},
      {"text units run past length", 46, [](PackageReader& r) { std::u16string s; r.ReadString(s); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageReader r(buf.data(), c.length);
    if (c.throws) {
      try {
        c.read(r);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "packageex out of range");
      }
    } else {
      c.read(r);
    }
  }
  // A huge count must not wrap the bounds check.
  put(40, 0xFFFFFFFF);
  // In 32-bit arithmetic the bytes needed would be (0xFFFFFFFF + 1) * 2 = 0, which would pass a
  // bounds check.
  PackageReader r(buf.data(), buf.size());
  std::u16string s;
  EXPECT_THROW(r.ReadString(s), std::out_of_range);
}

namespace {

// "ok", or the kind and text of what `fn` threw.
std::string outcome(const std::function<void()>& fn) {
  // overflow_error derives from runtime_error, so its handler has to come before the general one
  // or the kind would be reported wrongly. Types outside these three, such as invalid_argument,
  // pass through to the caller.
  try {
    fn();
    return "ok";
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::overflow_error& e) {
    return std::string("overflow_error: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  }
}

// A reply package of `bytes` bytes whose header announces `length`, the body from `body`.
std::vector<uint8_t> replyOf(size_t bytes, uint32_t length, const std::vector<uint8_t>& body = {}) {
  // The vector starts with at least 40 bytes so that the header can be written, and is cut to
  // `bytes` at the end. `length` is not tied to `bytes`, which lets a case announce 20 in a
  // package of 64.
  std::vector<uint8_t> p(std::max<size_t>(bytes, 40), 0);
  PkgHeader h;
  h.magic = kPkgMagicRyv;
  h.version = kPkgVersionRyv;
  h.totalLength = length;
  h.command = CMD_DB_QUERY_TEXT;
  h.write(p.data());
  // Body bytes beyond the package's end are dropped: a 43-byte package takes three of the eight
  // bytes in u32s({1, 2}).
  std::copy(body.begin(), body.begin() + std::min(body.size(), p.size() - 40), p.begin() + 40);
  p.resize(bytes);
  return p;
}

// Low byte first whatever the host's byte order. One value can thus hold two text units:
// 0x00620061 becomes 61 00 62 00, the text "ab".
std::vector<uint8_t> u32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

}  // namespace

TEST(PkgFrame, EdgeCasesOfTheFrame) {
  const char* kOk = "ok";
  const char* kShort = "out_of_range: packageex out of range";
  vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp clicks;
  auto* c = clicks.add_datas();
  c->set_gid(7);
  c->set_time(1700000000);
  std::string wire;
  ASSERT_TRUE(clicks.SerializeToString(&wire));
  // On the wire a message is its size as a u32 followed by its serialized bytes.
  std::vector<uint8_t> message = u32s({uint32_t(wire.size())});
  message.insert(message.end(), wire.begin(), wire.end());
  const uint32_t messageLength = uint32_t(40 + message.size());

  struct Case {
    std::string name;
    std::vector<uint8_t> package;
    std::function<void(PackageReader&)> read;
    std::string expected;
  };
  std::vector<Case> cases;
  // Query replies: 40-43 bytes fail on the row count, 44-47 on the column count.
  for (uint32_t len = 40; len < 48; ++len) {
    cases.push_back({"query reply of " + std::to_string(len) + " bytes", replyOf(len, len, u32s({1, 2})),
                     [len](PackageReader& r) {
                       // With 40 to 43 bytes the first read fails here, and the read below must
                       // fail again in the same way. With 44 to 47 the first succeeds and the
                       // second one throws. `len` is captured by value because the case runs after
                       // the loop has ended.
                       EXPECT_EQ(outcome([&] { r.ReadU32(); }), len < 44 ? "out_of_range: packageex out of range" : "ok");
                       r.ReadU32();
                     },
                     kShort});
  }
  cases.push_back({"length field below 40 reads as empty", replyOf(64, 20, u32s({1, 2})),
                   [](PackageReader& r) {
                     // Reading starts at position 40, so an unsigned 20 - 40 would wrap to a huge
                     // remainder; the reader has to report 0.
                     EXPECT_EQ(r.remaining(), 0u);
                     r.ReadU32();
                   },
                   kShort});
  // Nine units starting at offset 44 would end at 62, past the length of 60.
  cases.push_back({"text cell overruns the length", replyOf(60, 60, u32s({9, 0x00610061})),
                   [](PackageReader& r) { std::u16string s; r.ReadString(s); }, kShort});
  // The three units end exactly at 50, so the terminator alone is missing. The next case adds its
  // two bytes and succeeds.
  cases.push_back({"text cell without its terminator", replyOf(50, 50, u32s({3, 0x00620061, 0x00000063})),
                   [](PackageReader& r) { std::u16string s; r.ReadString(s); }, kShort});
  cases.push_back({"text cell with its terminator", replyOf(52, 52, u32s({3, 0x00620061, 0x00000063})),
                   [](PackageReader& r) {
                     std::u16string s;
                     r.ReadString(s);
                     EXPECT_EQ(s, u"abc");
                   },
                   kOk});
  // The size itself can be read at 40 to 43, but the failed try must give it back; ReadMessage
  // then starts from the same place and reports the failure by throwing.
  cases.push_back({"message size 100 with 60 bytes left", replyOf(104, 104, u32s({100})),
                   [](PackageReader& r) {
                     vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp m;
                     EXPECT_FALSE(r.TryReadMessage(m));
                     EXPECT_EQ(r.position(), 40u) << "a failed read takes nothing";
                     std::ignore = r.ReadMessage(m);
                   },
                   "out_of_range: package out of range"});
  // The length of 30 lies below the starting position of 40. ReadMessage reports this as a
  // runtime_error, unlike a package that is merely too short.
  cases.push_back({"message read with a length below the position", replyOf(64, 30, u32s({0})),
                   [](PackageReader& r) {
                     vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp m;
                     EXPECT_FALSE(r.TryReadMessage(m));
                     std::ignore = r.ReadMessage(m);
                   },
                   "runtime_error: package position over range"});
  cases.push_back({"message without its size", replyOf(42, 42),
                   [](PackageReader& r) {
                     vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp m;
                     EXPECT_FALSE(r.TryReadMessage(m));
                     std::ignore = r.ReadMessage(m);
                   },
                   kShort});
  cases.push_back({"message that fits, read both ways", replyOf(messageLength, messageLength, message),
                   [&](PackageReader& r) {
                     vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp m;
                     EXPECT_TRUE(r.TryReadMessage(m));
                     EXPECT_EQ(r.remaining(), 0u);
                     ASSERT_EQ(m.datas_size(), 1);
                     EXPECT_EQ(m.datas(0).time(), 1700000000u);
                     // The first reader has used up its body, so the second form of the read needs
                     // a fresh one over the same bytes. Clearing `m` makes sure the gid checked
                     // below comes from this second parse.
                     PackageReader again(r.data(), r.length());
                     m.Clear();
                     EXPECT_TRUE(again.ReadMessage(m));
                     EXPECT_EQ(m.datas(0).gid(), 7u);
                   },
                   kOk});
  {
    std::vector<uint8_t> broken = message;
    // The set high bit says that another byte follows, but the message ends here. The size still
    // fits the package, so both reads return false instead of throwing.
    broken.back() = 0x80;  // a varint that never ends
    cases.push_back({"message bytes that do not parse", replyOf(messageLength, messageLength, broken),
                     [](PackageReader& r) {
                       vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp m;
                       EXPECT_FALSE(r.TryReadMessage(m));
                       EXPECT_EQ(r.position(), 40u);
                       EXPECT_FALSE(r.ReadMessage(m));
                     },
                     kOk});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The reader gets the length the header announces, capped at the bytes really present. The
    // announced 20 and 30 go through unchanged, which is what those two cases rely on.
    PackageReader r(k.package.data(), loadU32(&k.package[4]) > k.package.size() ? k.package.size()
                                                                               : loadU32(&k.package[4]));
    EXPECT_EQ(outcome([&] { k.read(r); }), k.expected);
  }
}

TEST(PkgFrame, RequestsCarryTheirMagicVersionAndZeroTail) {
  struct Case {
    const char* name;
    uint32_t magic, version;
    std::function<std::vector<uint8_t>(uint32_t, uint32_t)> build;
    size_t length;
  };
  auto headerOnly = [](uint32_t magic, uint32_t version) {
    // The 0xCC filling makes the check of offsets 20 to 39 mean something: zeros there must have
    // been written by the helper.
    std::vector<uint8_t> b(64, 0xCC);
    CPkgHelper p(b.data(), b.size(), CMD_DISK_ICON_NOTIFY, PkgSubCommand(CMD_DISK_ICON_NOTIFY));
    p.setMagic(magic, version);
    b.resize(p.length());
    return b;
  };
  auto u32Body = [](uint32_t magic, uint32_t version) {
    std::vector<uint8_t> b(64, 0xCC);
    CPkgHelper p(b.data(), b.size(), CMD_KSVR_PUBL_GETTOPTIONALL, PkgSubCommand(CMD_KSVR_PUBL_GETTOPTIONALL));
    p.setMagic(magic, version);
    p.PushU32(0);
    b.resize(p.length());
    return b;
  };
  auto sqlText = [](uint32_t magic, uint32_t version) {
    return BuildSqlTextPackage(magic, version, CMD_DB_QUERY_TEXT, u"abc");
  };
  const Case cases[] = {
      {"header only, ryv.", kPkgMagicRyv, kPkgVersionRyv, headerOnly, 40},
      {"header only, gkp.", kPkgMagicGkp, kPkgVersionGkp, headerOnly, 40},
      {"u32 body, ryv.", kPkgMagicRyv, kPkgVersionRyv, u32Body, 44},
      {"sql text abc, ryv.", kPkgMagicRyv, kPkgVersionRyv, sqlText, 52},
      {"sql text abc, gkp.", kPkgMagicGkp, kPkgVersionGkp, sqlText, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = c.build(c.magic, c.version);
    // Asserted rather than expected, since the checks below index up to offset 39.
    ASSERT_EQ(p.size(), c.length);
    EXPECT_EQ(loadU32(&p[0]), c.magic);
    EXPECT_EQ(loadU32(&p[4]), c.length);
    EXPECT_EQ(loadU32(&p[16]), c.magic == kPkgMagicRyv ? 257u : 256u);
    // The expected sub-command is looked up from the command stored in the package itself, so one
    // check serves all three builders.
    EXPECT_EQ(loadU32(&p[12]), PkgSubCommand(loadU32(&p[8])));
    for (size_t i = 20; i < 40; ++i) EXPECT_EQ(p[i], 0) << "offset " << i;
  }
  EXPECT_EQ(PkgSubCommand(CMD_HEARTBEAT), 0u);
  EXPECT_EQ(PkgSubCommand(CMD_DB_DML), 1u);
  EXPECT_EQ(PkgSubCommand(CMD_LOCALGAME), 4u);
  // A number without an entry gives a null pointer, not a default entry.
  EXPECT_EQ(FindPkgCommand(0x105), nullptr);
}

TEST(PkgFrame, PushMessageWritesSizeAndBytesOrNothing) {
  vyr_msg::libsqlite::sqlite::CMD_DB_DML_request dml;
  dml.set_sql("delete from tTemp3 where gid in(1,2)");
  const size_t n = dml.ByteSizeLong();

  // Exactly header, size field and message, so the push has to succeed with no byte to spare.
  std::vector<uint8_t> buf(40 + 4 + n, 0xEE);
  CPkgHelper pkg(buf.data(), buf.size(), CMD_DB_DML, PkgSubCommand(CMD_DB_DML));
  pkg.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  pkg.PushMessage(dml);
  EXPECT_EQ(pkg.length(), buf.size());
  EXPECT_EQ(loadU32(&buf[4]), buf.size());
  EXPECT_EQ(loadU32(&buf[40]), n);
  PackageReader r(buf.data(), buf.size());
  vyr_msg::libsqlite::sqlite::CMD_DB_DML_request back;
  ASSERT_TRUE(r.ReadMessage(back));
  EXPECT_EQ(back.sql(), dml.sql());

  // One byte short: the throw comes before anything is written or counted.
  std::vector<uint8_t> small(40 + 4 + n - 1, 0xEE);
  CPkgHelper tight(small.data(), small.size(), CMD_DB_DML, 1);
  EXPECT_EQ(outcome([&] { tight.PushMessage(dml); }), "overflow_error: push protobuf, size overflow.");
  EXPECT_EQ(tight.length(), 40u);
  EXPECT_EQ(loadU32(&small[4]), 40u);
  // The four size bytes alone would have fitted, so the filler survives here because the size and
  // the message are checked together before the first write.
  EXPECT_EQ(small[40], 0xEE);

  // An empty message is a size of 0 and no bytes.
  std::vector<uint8_t> empty(44);
  CPkgHelper e(empty.data(), empty.size(), CMD_SM_DELETEGAME, 4);
  e.PushMessage(d9929::COM_SM_DELETEGAME_req());
  EXPECT_EQ(loadU32(&empty[4]), 44u);
  EXPECT_EQ(loadU32(&empty[40]), 0u);
}

TEST(QueryReplyTest, ReadsRowsOfIntegerAndTextCells) {
  // 2 rows x (integer, text): (7, "ab"), (0xFFFFFFFF, "").
  auto body = u32s({2, 2, 7, 2, 0x00620061});
  body.insert(body.end(), {0, 0});  // terminator of "ab"
  // Cells are packed without padding: "ab" and its terminator end at offset 61, so this integer
  // starts at 62, which is not a multiple of four.
  for (auto v : u32s({0xFFFFFFFF, 0})) body.push_back(v);
  body.insert(body.end(), {0, 0});  // terminator of ""
  const auto pkg = replyOf(40 + body.size(), uint32_t(40 + body.size()), body);
  QueryReply q(pkg.data(), pkg.size());
  EXPECT_EQ(q.rows(), 2u);
  EXPECT_EQ(q.columns(), 2u);
  // One letter for each column: 'i' reads a u32 and 't' a counted text.
  auto rows = q.ReadRows("it");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<uint32_t>(rows[0][0]), 7u);
  EXPECT_EQ(std::get<std::u16string>(rows[0][1]), u"ab");
  EXPECT_EQ(std::get<uint32_t>(rows[1][0]), 0xFFFFFFFFu);
  EXPECT_EQ(std::get<std::u16string>(rows[1][1]), u"");

  // The wrong kinds for the same bytes run out of package; a forged row count ends at the end.
  QueryReply wrong(pkg.data(), pkg.size());
  // Read as text, the 7 at offset 48 becomes a count, and its units and terminator take bytes 52
  // to 67. The next count, at 68, is 0, and its terminator would start at 72, where the package
  // ends.
  EXPECT_EQ(outcome([&] { wrong.ReadRows("tt"); }), "out_of_range: packageex out of range");
  auto forged = pkg;
  storeU32(&forged[40], 0xFFFFFFFF);
  QueryReply many(forged.data(), forged.size());
  EXPECT_EQ(outcome([&] { many.ReadRows("it"); }), "out_of_range: packageex out of range");
  // A data-changing statement: rows are the change count, no columns, nothing to read.
  const auto changes = replyOf(48, 48, u32s({3, 0}));
  QueryReply dml(changes.data(), changes.size());
  EXPECT_EQ(dml.rows(), 3u);
  // No rows come back although rows() is 3, because here that number is not a count of stored
  // rows.
  EXPECT_TRUE(dml.ReadRows("").empty());
  // One kind for zero columns is a mismatch by the caller, reported as invalid_argument and not as
  // a short package.
  EXPECT_THROW(dml.ReadRows("x"), std::invalid_argument);
}

namespace {
// A query reply: header (total length = size), signed row count, a column count, then `tail`.
std::vector<uint8_t> textReply(int32_t rows, const std::vector<uint8_t>& tail) {
  // 40 header bytes plus the two counts. The header fields other than the length stay zero, and a
  // row count of -1 is stored as 0xFFFFFFFF.
  std::vector<uint8_t> p(48, 0);
  storeU32(p.data() + 40, uint32_t(rows));
  storeU32(p.data() + 44, 1);
  p.insert(p.end(), tail.begin(), tail.end());
  storeU32(p.data() + kPkgOffLength, uint32_t(p.size()));
  return p;
}
// u32 count, then `units` units: 'a', a 0 at `zeroAt` (when inside) and as the last one.
std::vector<uint8_t> textValue(uint32_t count, size_t units, size_t zeroAt = size_t(-1)) {
  // `count` and `units` are separate so that a count can lie, and `units` includes the terminator:
  // textValue(3, 4) is a correct "aaa". textValue(5, 6, 2) gives a a 0 a a 0, which is read back
  // as two units. The default `zeroAt` matches no index.
  std::vector<uint8_t> v(4, 0);
  storeU32(v.data(), count);
  for (size_t i = 0; i < units; ++i) {
    v.push_back(i == zeroAt || i + 1 == units ? 0 : 'a');
    v.push_back(0);
  }
  return v;
}
std::vector<uint8_t> cut(std::vector<uint8_t> p, size_t length) {
  p.resize(length);
  // The header is made to agree with the shortened package, so the 44-byte case fails for want of
  // its column count and not over a false length.
  storeU32(p.data() + kPkgOffLength, uint32_t(length));
  return p;
}
// Lets the table below put several cells one after another; the left operand is a copy, so the
// caller's vector stays as it was.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

TEST(QueryReplyTest, TextValuesAreBoundedBeforeAnythingIsTaken) {
  struct Case {
    const char* what;
    std::vector<uint8_t> package;
    bool wantValues;
    int32_t rows;                      // when no exception
    std::vector<size_t> lengths;       // of the values read
    // The text tells two limits apart. A value may take 128 units with its terminator, so a count
    // of 128 fails with "package out of range" although all its bytes are there; running out of
    // bytes gives "packageex out of range".
    const char* error;                 // nullptr: no exception
  } cases[] = {
      {"two values", textReply(2, textValue(3, 4) + textValue(0, 1)), true, 2, {3, 0}, nullptr},
      {"rows only, values not asked", textReply(7, {}), false, 7, {}, nullptr},
      {"negative rows read nothing", textReply(-1, textValue(3, 4)), true, -1, {}, nullptr},
      {"a 0 inside the units ends the value", textReply(1, textValue(5, 6, 2)), true, 1, {2}, nullptr},
      {"127 units and the terminator fit", textReply(1, textValue(127, 128)), true, 1, {127}, nullptr},
      {"128 units do not", textReply(1, textValue(128, 129)), true, 0, {}, "package out of range"},
      {"a count that wraps in 32 bits", textReply(1, textValue(0xFFFFFFFF, 2)), true, 0, {}, "packageex out of range"},
      {"units past the end", textReply(1, textValue(10, 3)), true, 0, {}, "packageex out of range"},
      {"a second row missing", textReply(2, textValue(1, 2)), true, 0, {}, "packageex out of range"},
      {"a short count", textReply(1, {1, 0}), true, 0, {}, "packageex out of range"},
      {"a 44-byte reply", cut(textReply(1, {}), 44), false, 0, {}, "packageex out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old entry must be gone after a successful call, even with a row count of -1, where no
    // value is read and an empty list is expected.
    std::vector<std::u16string> values = {u"stale"};
    try {
      const int32_t rows = ReadQueryTextValues(c.package.data(), c.package.size(), c.wantValues ? &values : nullptr);
      // Reaching this line means nothing was thrown, so a case that names an error fails here.
      ASSERT_EQ(c.error, nullptr);
      EXPECT_EQ(rows, c.rows);
      if (c.wantValues) {
        std::vector<size_t> lengths;
        for (const auto& v : values) lengths.push_back(v.size());
        EXPECT_EQ(lengths, c.lengths);
      }
    } catch (const std::out_of_range& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}
