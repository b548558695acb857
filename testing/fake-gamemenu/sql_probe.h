// Test helpers beside the fake game-menu server, for the tests of its clients: a schema file of
// schemas/, statements run on a fake's database directly (bodies built by the client's own
// SQL-text package builder, so the fake decodes what the clients send), the first column of a
// query as texts, and the packages of one command a fake received. Header only: the tests that
// include it link kx_common and fake_gamemenu, and are built with KX_SOURCE_DIR.
// Thread-safety: as SqlBackend::execute and FakeGameMenu::received, which they call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/query_reply.h"
#include "kestrix/common/wide_text.h"
#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fake-gamemenu/sql_backend.h"

namespace fakes {

// The text of testing/fake-gamemenu/schemas/<name> ("gamedb.sql", "r7625.sql", ...).
inline std::string gameMenuSchema(const std::string& name) {
  std::ifstream in(std::string(KX_SOURCE_DIR) + "/testing/fake-gamemenu/schemas/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `sql` as a package body of `command` (CMD_DB_QUERY_TEXT or CMD_DB_EXEC_TEXT); a refused
// statement fails the test.
inline SqlReply runSql(SqlBackend& db, uint32_t command, const std::string& sql) {
  const auto package =
      kestrix::BuildSqlTextPackage(kestrix::kPkgMagicRyv, kestrix::kPkgVersionRyv, command, ::Utf8ToWide(sql));
  SqlReply r = db.execute(command, std::vector<uint8_t>(package.begin() + kestrix::kPkgHeaderSize, package.end()));
  EXPECT_EQ(r.status, 0u) << r.error;
  return r;
}

inline void execSql(SqlBackend& db, const std::string& sql) { runSql(db, kestrix::CMD_DB_EXEC_TEXT, sql); }

// The cells of the first column of a query, as texts.
inline std::vector<std::string> queryColumn(SqlBackend& db, const std::string& sql) {
  const SqlReply r = runSql(db, kestrix::CMD_DB_QUERY_TEXT, sql);
  std::vector<uint8_t> reply(kestrix::kPkgHeaderSize, 0);
  reply.insert(reply.end(), r.body.begin(), r.body.end());
  kestrix::storeU32(reply.data() + kestrix::kPkgOffLength, uint32_t(reply.size()));
  kestrix::QueryReply q(reply.data(), reply.size());
  std::vector<std::string> out;
  for (const auto& row : q.ReadRows("t")) out.push_back(::WideToUtf8(std::get<std::u16string>(row[0])));
  return out;
}

// The packages of one command the fake received, in order.
inline std::vector<ReceivedPackage> receivedOf(const FakeGameMenu& fake, uint32_t command) {
  std::vector<ReceivedPackage> out;
  for (const auto& p : fake.received())
    if (p.command == command) out.push_back(p);
  return out;
}

}  // namespace fakes
