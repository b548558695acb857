// libFuzzer target: any reply package through the readers of the café servers' replies.
// Byte 0 picks the reader: below 0x80 one of the reply messages of the schemas, read with
// ReadMessage (even) or TryReadMessage (odd) until the package is used up; 0x80-0xBF the
// query-reply reader, with the cell kinds of up to 16 columns taken from bytes 1-2; from 0xC0 on
// the game-DB client's text-value reader (with values when byte 1 is odd); 0xE0-0xEF, when the
// external-table sync is linked in (KX_FUZZ_DOWNLOAD_REQUESTS), its tTemp4 row reader; from 0xF0
// on, when the remote deletions are linked in (KX_FUZZ_REMOTE_DELETE_ROWS), the tTemp2 row
// reader. The rest is
// the package as the transport delivers it: its length field, cut to the bytes there are.
#include <google/protobuf/stubs/logging.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "include/libsqlite/sqlite.pb.h"
#include "include/msg/publicmsg.pb.h"
#include "kestrix/common/net/package_reader.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/query_reply.h"
#include "protobuf/d9929.pb.h"
#include "protobuf/trovcloud.pb.h"

#ifdef KX_FUZZ_DOWNLOAD_REQUESTS
void FuzzDownloadRequestRows(const uint8_t* package, size_t length);  // kestrix/servers/extsync/fuzz
#endif
#ifdef KX_FUZZ_REMOTE_DELETE_ROWS
void FuzzRemoteDeleteRows(const uint8_t* package, size_t length);  // kestrix/servers/remotedel/fuzz
#endif

namespace {

using MessagePtr = std::unique_ptr<google::protobuf::MessageLite>;

// Every message a server sends back. Later readers of other replies add theirs here.
const std::vector<std::function<MessagePtr()>>& replyMessages() {
  static const std::vector<std::function<MessagePtr()>> all = {
      [] { return std::make_unique<vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp>(); },
      [] { return std::make_unique<vyr_msg::trovgamemgr::publicmsg::CMD_KSVR_PUBL_GETTOPTIONALL_response>(); },
      [] { return std::make_unique<vyr_msg::trovgamemgr::publicmsg::mg_burypoint_rsp>(); },
      [] { return std::make_unique<trovcloud::CMD_LOCALGAME_ack>(); },
      [] { return std::make_unique<trovcloud::CMD_LOCALGAMEICON_ack>(); },
      [] { return std::make_unique<vyr_msg::libsqlite::sqlite::CMD_DB_TABLE_EXISTS_response>(); },
      [] { return std::make_unique<vyr_msg::libsqlite::sqlite::CMD_DB_TABLE_INFO_response>(); },
      [] { return std::make_unique<vyr_msg::libsqlite::sqlite::CMD_DB_DML_response>(); },
      [] { return std::make_unique<vyr_msg::libsqlite::sqlite::CMD_DB_QUERY_response>(); },
      [] { return std::make_unique<vyr_msg::libsqlite::sqlite::CMD_DB_QUERY_MAP_response>(); },
  };
  return all;
}

void readMessages(const uint8_t* package, size_t length, size_t which, bool tryRead) {
  kestrix::PackageReader reader(package, length);
  MessagePtr message = replyMessages()[which % replyMessages().size()]();
  for (int i = 0; i < 8; ++i) {
    try {
      const bool parsed = tryRead ? reader.TryReadMessage(*message) : reader.ReadMessage(*message);
      if (!parsed) return;
    } catch (const std::out_of_range&) {
      return;
    } catch (const std::runtime_error&) {
      return;
    }
    // What parsed must serialise again, unknown fields included.
    std::string again;
    if (!message->SerializeToString(&again)) __builtin_trap();
  }
}

void readQuery(const uint8_t* package, size_t length, uint16_t kindBits) {
  try {
    kestrix::QueryReply reply(package, length);
    std::string kinds;
    for (uint32_t c = 0; c < reply.columns() && c < 16; ++c) kinds += (kindBits >> c & 1) ? 't' : 'i';
    size_t cells = 0;
    for (const auto& row : reply.ReadRows(kinds)) cells += row.size();
    if (cells != size_t(reply.rows()) * kinds.size()) __builtin_trap();
  } catch (const std::out_of_range&) {
  }
}

void readTextValues(const uint8_t* package, size_t length, bool wantValues) {
  try {
    std::vector<std::u16string> values;
    const int32_t rows = kestrix::ReadQueryTextValues(package, length, wantValues ? &values : nullptr);
    if (wantValues && rows > 0 && values.size() != size_t(rows)) __builtin_trap();
    for (const auto& v : values)
      if (v.size() >= kestrix::kMaxQueryTextUnits) __builtin_trap();
  } catch (const std::out_of_range&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  google::protobuf::SetLogHandler(nullptr);  // invalid UTF-8 is logged at error level
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 + kestrix::kPkgHeaderSize) return 0;
  const uint8_t selector = data[0];
  const uint16_t kindBits = uint16_t(data[1] | data[2] << 8);
  // A copy of exactly the package's bytes, so that any read past them is caught.
  const std::vector<uint8_t> package(data + 3, data + size);
  const size_t field = kestrix::loadU32(package.data() + kestrix::kPkgOffLength);
  const size_t length = field < package.size() ? field : package.size();
  if (selector < 0x80) readMessages(package.data(), length, selector >> 1, selector & 1);
  else if (selector < 0xC0) readQuery(package.data(), length, kindBits);
#ifdef KX_FUZZ_REMOTE_DELETE_ROWS
  else if (selector >= 0xF0) FuzzRemoteDeleteRows(package.data(), length);
#endif
#ifdef KX_FUZZ_DOWNLOAD_REQUESTS
  else if (selector >= 0xE0) FuzzDownloadRequestRows(package.data(), length);
#endif
  else readTextValues(package.data(), length, kindBits & 1);
  return 0;
}
