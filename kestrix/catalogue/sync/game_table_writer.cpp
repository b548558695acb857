/*
 * Sends catalogue games to the server's table as SQL upserts and remembers what was accepted, so a
 * later run sends just the difference. Write picks that difference under the catalogue lock into
 * its own copy, then releases the lock and turns the copy into statement text, which sendPackage
 * exchanges for a reply package by package. One socket passes through the attempts and is reopened
 * after a transport failure. The written copy and the recorded version change after the attempts
 * have ended in success, so a run cut short leaves the next one the same difference to find.
 */
#include "kestrix/catalogue/sync/game_table_writer.h"

#include <iterator>
#include <mutex>
#include <string_view>
#include <vector>

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/game_server.h"
#include "kestrix/common/log.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/sql_text.h"
#include "platform/ini.h"

namespace kestrix {

namespace {

constexpr size_t kMaxStatementsPerPackage = 66;
constexpr size_t kPackageBytesLimit = 8192;
// The size test runs after a statement is added, so this leaves room rather than setting a hard
// cap. 3,691 UTF-16 units are 7,382 bytes, plus 808 makes 8,190 and the package stays open; at
// 3,692 units the sum is 8,192 and it closes.
constexpr size_t kPackageBytesReserve = 808;
constexpr size_t kReplyCapacity = 65536;

void append(std::u16string& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

void append(std::u16string& out, uint32_t value) {
  char16_t digits[10];
  size_t n = 0;
  // The test at the end of the loop lets 0 produce a digit. Digits come out lowest first and are
  // copied back in reverse; 4294967295 fills the ten places exactly.
  do {
    digits[n++] = char16_t(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

// A new name or size alone does not count as a change; it travels along once one of these three
// fields moves.
bool changed(const CatalogGame& now, const CatalogGame& written) {
  return now.idcdelete != written.idcdelete || now.idcuptime != written.idcuptime || now.idcdate != written.idcdate;
}

}  // namespace

std::u16string GameTableStatement(const CatalogGame& g) {
  const std::u16string name = EscapeSqlText(g.gname);
  const std::u16string alias = EscapeSqlText(g.galias);
  const uint32_t pType = g.gcategory.empty() ? 0 : g.gcategory.front();
  std::u16string s;
  s.reserve(320 + 2 * (name.size() + alias.size()));
  append(s, "insert into tGameList(gid,aid,name,galias,size,adtime,p_type,idcdelete,idcclick,allowdel) values(");
  append(s, g.gid);
  append(s, ",");
  // The signed aid goes out as its unsigned bits: -1 is written as 4294967295.
  append(s, uint32_t(g.aid));
  append(s, ",'");
  s += name;
  append(s, "','");
  s += alias;
  append(s, "',");
  append(s, g.gsize);
  append(s, ",");
  append(s, g.idcdate);
  append(s, ",");
  append(s, pType);
  append(s, ",");
  append(s, g.idcdelete);
  append(s, ",");
  append(s, g.idcclick);
  append(s, ",");
  append(s, g.allowdel);
  append(s, ") on conflict (gid) do update set aid=");
  append(s, uint32_t(g.aid));
  append(s, ",name='");
  s += name;
  append(s, "',galias='");
  s += alias;
  append(s, "',size=");
  append(s, g.gsize);
  append(s, ",adtime=");
  append(s, g.idcdate);
  append(s, ",p_type=");
  append(s, pType);
  append(s, ",idcdelete=");
  append(s, g.idcdelete);
  append(s, ",idcclick=");
  append(s, g.idcclick);
  append(s, ",allowdel=");
  append(s, g.allowdel);
  append(s, ";");
  return s;
}

GameTableWriter::GameTableWriter(GameTableWriterSettings settings) : settings_(std::move(settings)) {
  if (!settings_.serverAddress) settings_.serverAddress = [] { return GetGameServerIp(); };
}

// One package out, its whole reply in; a broken connection is closed so the next attempt
// connects anew.
bool GameTableWriter::sendPackage(TcpSocket& connection, const std::u16string& text, std::vector<uint8_t>& reply,
                                  const TransportTiming& timing) {
  const std::vector<uint8_t> package = BuildSqlTextPackage(kPkgMagicRyv, kPkgVersionRyv, CMD_DB_EXEC_TEXT, text);
  const int rc = SendAndReceivePackage(connection, package.data(), int(package.size()), reply.data(),
                                       int(reply.size()), timing);
  if (rc == 0) return true;
  if (rc != kTransportStopped) kxlog()->error("execute dql error");
  CloseTcp(connection);
  return false;
}

void GameTableWriter::WriteCatalogueToServer(CatalogSync& sync) { Write(sync); }

bool GameTableWriter::Write(CatalogSync& sync) {
  std::recursive_mutex& catalogueLock = sync.catalogueLock();
  const CatalogueMap& catalogue = sync.catalogue();  // read under the lock; only this thread writes it
  CatalogueMap& written = sync.writtenCatalogue();
  TcpSocket connection = kInvalidSocket;
  std::vector<uint8_t> reply(kReplyCapacity);
  TransportTiming timing = settings_.timing;
  if (!timing.stop) timing.stop = sync.QuitEvent();
  bool success = false;
  bool quitting = false;
  for (int attempt = 0; attempt < settings_.attempts; ++attempt) {
    // Set before the quit wait, so a run that quits there leaves the loop with success still true;
    // the quitting flag is what keeps it from being recorded below.
    success = true;
    if (sync.WaitForQuit(settings_.quitWaitMs)) {
      kxlog()->info("games writer exit");
      quitting = true;
      break;
    }
    if (connection == kInvalidSocket) {
      connection = ConnectTcp(settings_.serverAddress(), settings_.port, settings_.connectTimeoutSeconds);
      if (connection == kInvalidSocket) {
        kxlog()->error("write games to adb fail,socket error");
        success = false;
        continue;
      }
    }
    // The copy lets the slow network exchange run without the catalogue lock. An empty batch skips
    // the package loop and leaves success true.
    CatalogueMap batch;
    {
      std::lock_guard lock(catalogueLock);
      for (const auto& [gid, game] : catalogue) {
        const auto before = written.find(gid);
        if (before == written.end() || changed(game, before->second)) batch.emplace(gid, game);
      }
    }
    std::u16string text;
    size_t statements = 0;
    for (auto it = batch.begin(); it != batch.end(); ++it) {
      if (sync.QuitRequested()) {
        kxlog()->info("games writer exited");
        success = false;
        quitting = true;
        break;
      }
      text += GameTableStatement(it->second);
      ++statements;
      const bool last = std::next(it) == batch.end();
      if (!last && statements < kMaxStatementsPerPackage &&
          text.size() * sizeof(char16_t) + kPackageBytesReserve < kPackageBytesLimit) {
        continue;
      }
      if (!sendPackage(connection, text, reply, timing)) {
        success = false;
        if (sync.QuitRequested()) {
          kxlog()->info("games writer exited");
          quitting = true;
          break;
        }
        kxlog()->error("write games failed");
        break;
      }
      if (PkgHeader::parse(reply.data()).status != 0) {
        kxlog()->error("write game fail,bad status");
        success = false;
        break;
      }
      // Without this reset, statements already accepted would go out again in the next package.
      text.clear();
      statements = 0;
    }
    if (success) break;
  }
  CloseTcp(connection);

  if (!success || quitting) {
    if (!quitting) kxlog()->error("write games data failed");
    return false;
  }
  {
    std::lock_guard lock(catalogueLock);
    // The whole catalogue is taken, not just the batch, so unchanged games keep their entries and
    // games that left it lose theirs; one that returns later counts as new.
    written = catalogue;
  }
  kxlog()->info("write games data ok");
  const std::string ini = settings_.configIni.empty() ? ConfigIniPath() : settings_.configIni;
  // A failed write is logged and the run still returns true, since the server already has the
  // games.
  if (uint32_t err = platform::writeProfileString("config", "writever", std::to_string(sync.StoredVersion()), ini); err != 0) {
    kxlog()->error("write writever to {} failed: {}", ini, err);
  }
  return true;
}

}  // namespace kestrix
