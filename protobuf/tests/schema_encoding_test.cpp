// The wire bytes the café's servers rely on: proto3 omits zero values, packs the repeated
// scalars, refuses invalid UTF-8 in strings and keeps fields it does not know.
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <string>

#include "include/libsqlite/sqlite.pb.h"
#include "include/msg/publicmsg.pb.h"
#include "protobuf/d9929.pb.h"
#include "protobuf/trovcloud.pb.h"

namespace {

// Lower-case hex, two digits a byte. The loop variable is unsigned char so that a byte from 80 up
// gives an index from 8 to 15, not a negative one: 0xAC becomes "ac".
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// A failed serialization marks the test as failed but does not stop it, so the caller still gets
// whatever was written.
std::string serialized(const google::protobuf::MessageLite& m) {
  std::string out;
  EXPECT_TRUE(m.SerializeToString(&out));
  return out;
}

// protobuf logs invalid UTF-8 at error level; the tests expect it, so keep stderr quiet.
struct QuietProtobufLog {
  // SetLogHandler returns the handler it replaces. It is kept here and put back by the destructor,
  // so the silence ends with the scope of the object.
  QuietProtobufLog() : previous(google::protobuf::SetLogHandler(nullptr)) {}
  ~QuietProtobufLog() { google::protobuf::SetLogHandler(previous); }
  google::protobuf::LogHandler* previous;
};

}  // namespace

TEST(SchemaEncoding, GoldenBytes) {
  vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_req gids;
  for (uint32_t g : {1u, 2u, 300u}) gids.add_gids(g);
  // 0a is field 1 with wire type 2, 04 the payload length. 300 needs two varint bytes: ac holds
  // the low seven bits (44) plus the continuation bit, 02 adds 2 * 128.
  EXPECT_EQ(hex(serialized(gids)), "0a040102ac02") << "gids are packed";

  d9929::COM_SM_DELETEGAME_req del;
  EXPECT_EQ(serialized(del), "");
  del.set_gid(123);
  del.set_delfrommg(true);
  // 08 7b is field 1 = 123 and 18 01 is field 3 = true. The field left at false leaves no bytes.
  EXPECT_EQ(hex(serialized(del)), "087b1801");

  trovcloud::CMD_LOCALGAME_req game;
  // ADD is the enum's zero value, so setting it explicitly still writes nothing, just like the gid
  // of 0.
  game.set_type(trovcloud::CMD_LOCALGAME_req::ADD);
  game.set_gid(0);
  EXPECT_EQ(serialized(game), "");
  game.set_gsize(0xFFFFFFFFu);
  // Tag 50 is field 10 as a varint. 32 one-bits split into four groups of seven and a last one of
  // four, hence ff ff ff ff 0f.
  EXPECT_EQ(hex(serialized(game)), "50ffffffff0f");

  vyr_msg::trovgamemgr::publicmsg::mg_burypoint_rsp bury;
  bury.set_limit("2048");
  bury.set_lastutime("");
  // 04 is the length and 32 30 34 38 are the digits of "2048". The empty string was set but equals
  // the default, so it is omitted.
  EXPECT_EQ(hex(serialized(bury)), "0a0432303438") << "field 1 alone";

  vyr_msg::libsqlite::sqlite::CMD_DB_DML_request dml;
  dml.set_sql("delete from t");
  // 0d is the length, 13 characters. The text is a separate literal because a hex escape would
  // swallow the "de" of "delete".
  EXPECT_EQ(serialized(dml), std::string("\x0a\x0d", 2) + "delete from t");
}

TEST(SchemaEncoding, ZeroBytesParseToTheDefaults) {
  d9929::COM_SM_DELETEGAME_req del;
  del.set_gid(9);
  // Parsing clears the message first, so the gid of 9 set above must be gone even though the input
  // has no bytes.
  ASSERT_TRUE(del.ParseFromArray("", 0));
  EXPECT_EQ(del.gid(), 0u);
  EXPECT_FALSE(del.delfiles());
  EXPECT_FALSE(del.delfrommg());

  trovcloud::CMD_LOCALGAME_req game;
  ASSERT_TRUE(game.ParseFromString(serialized(trovcloud::CMD_LOCALGAME_req())));
  EXPECT_EQ(game.type(), trovcloud::CMD_LOCALGAME_req_LTYPE_ADD);
  EXPECT_EQ(game.gid(), 0u);
}

TEST(SchemaEncoding, InvalidUtf8InAStringFailsToParse) {
  QuietProtobufLog quiet;
  vyr_msg::trovgamemgr::publicmsg::CMD_KSVR_PUBL_GETTOPTIONALL_response all;
  auto* item = all.add_values();
  item->set_key("uuserid");
  item->set_value("ok");
  std::string wire = serialized(all);
  vyr_msg::trovgamemgr::publicmsg::CMD_KSVR_PUBL_GETTOPTIONALL_response back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_EQ(back.values(0).value(), "ok");

  // Only the content changes; the length prefixes still match. The refusal therefore comes from
  // the UTF-8 check, as FF cannot occur in valid UTF-8.
  wire[wire.size() - 1] = '\xff';  // last byte of "ok"
  EXPECT_FALSE(back.ParseFromString(wire));
}

TEST(SchemaEncoding, UnknownFieldsSurviveARoundTrip) {
  trovcloud::CMD_LOCALGAME_ack ack;
  ack.set_pkgid(7);
  // Field 15 as a varint (tag 0x78) followed by 5: not declared by the schema.
  const std::string wire = serialized(ack) + std::string("\x78\x05", 2);
  trovcloud::CMD_LOCALGAME_ack parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_EQ(parsed.pkgid(), 7u);
  // Unknown fields are written after the known ones, so appending field 15 at the end gives the
  // same byte order as the second serialization.
  EXPECT_EQ(serialized(parsed), wire);
}

TEST(SchemaEncoding, NestedAndMapNamesFollowTheSchemas) {
  // The nested types are reached by their generated Outer_Inner names; compiling these lines is
  // the check.
  vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp_clickinf click;
  click.set_gid(1);
  d9929::UPDATE_MANUAL_ADD_DB_req_db entry;
  entry.set_downpath("D:\\games\\");
  vyr_msg::libsqlite::sqlite::SQLITE_ROW_MAP row;
  (*row.mutable_columns())["gid"].set_intval(5);
  vyr_msg::libsqlite::sqlite::SQLITE_ROW_MAP back;
  ASSERT_TRUE(back.ParseFromString(serialized(row)));
  EXPECT_EQ(back.columns().at("gid").intval(), 5);
  // The file name is the one the schema was compiled under, so a folder in front of it would fail
  // here.
  EXPECT_EQ(vyr_msg::libsqlite::sqlite::SQLITE_VARIANT::descriptor()->file()->name(), "sqlite.proto");
  EXPECT_EQ(trovcloud::CMD_LOCALGAME_req::descriptor()->file()->name(), "trovcloud.proto");
}
