// GameTableWriter: the catalogue sync's server writer. It copies the cloud catalogue into the
// game table of the café's game-menu server after every refresh, sending only what is new or
// changed since its last complete write (kept in the sync's writtenCatalogue()).
//
// Contract of Write / WriteCatalogueToServer (one run):
//  - Up to `attempts` attempts over one TCP connection to the server's table port. Each attempt
//    first waits `quitWaitMs` for the sync's quit (set: "games writer exit", the run ends), connects
//    when no connection is open ("write games to adb fail,socket error" on failure), then
//    sends every game that has no entry in writtenCatalogue() or whose idcdelete, idcuptime or
//    idcdate differs from it, as upsert statements in SQL-text packages: a package closes at
//    the last game, at 66 statements, or once its UTF-16 bytes plus 808 reach 8,192. A
//    transport failure ("execute dql error", "write games failed") closes the connection so
//    the next attempt connects anew; a reply status other than 0 ("write game fail,bad
//    status") keeps it. Every attempt resends the whole set (the upsert makes that harmless).
//  - Only a run whose every package the server accepted (also one with nothing to send)
//    replaces writtenCatalogue() with the catalogue, logs "write games data ok" and records
//    the sync's stored version as [config] "writever" of config.ini. Any other run logs "write games
//    data failed" (unless it ended for quit) and changes none of them, so the next run sends
//    the same games again. Returns whether the server accepted the run.
//  - Games that leave the catalogue are never removed from the server's table; withdrawn
//    games are written with idcdelete 1.
//  - GameTableStatement: the UTF-16 upsert of one game (texts escaped, numbers unsigned,
//    p_type the first UTF-16 unit of the category or 0).
// Thread-safety: called from the catalogue sync thread only; the catalogue lock is held only while
// the set to send is picked and while the written copy is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/catalogue/sync/catalog_game.h"
#include "kestrix/catalogue/sync/catalog_server_writer.h"
#include "kestrix/common/net/tcp_transport.h"

namespace kestrix {

struct GameTableWriterSettings {
  std::function<std::string()> serverAddress;  // empty: the game-menu server's configured address
  uint16_t port = 12200;
  int connectTimeoutSeconds = 2;
  uint32_t quitWaitMs = 2000;
  int attempts = 3;
  TransportTiming timing;  // without a stop event of its own, the exchanges stop on the sync's quit
  std::string configIni;  // where "writever" goes; empty: config.ini beside the program
};

class GameTableWriter : public ICatalogServerWriter {
 public:
  explicit GameTableWriter(GameTableWriterSettings settings = {});

  void WriteCatalogueToServer(CatalogSync& sync) override;
  bool Write(CatalogSync& sync);

 private:
  bool sendPackage(TcpSocket& connection, const std::u16string& text, std::vector<uint8_t>& reply,
                   const TransportTiming& timing);

  GameTableWriterSettings settings_;
};

std::u16string GameTableStatement(const CatalogGame& game);

}  // namespace kestrix
