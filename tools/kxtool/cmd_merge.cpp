// kxtool merge FILE.xml: parses a catalogue document and merges it into the local game database
// the way a catalogue refresh does, printing the refresh's result line ("flush data success
// <failed rows> rows", or "flush data fail. ..." and exit 1 when a game did not go in).
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_merge.h"
#include "kestrix/catalogue/sync/catalog_xml_reader.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/input_file.h"

namespace {

int runMerge(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kxtool [--datadir DIR] [--key-text TEXT] merge FILE.xml\n");
    return 2;
  }
  std::string document;
  if (!readInputFile(args[0], document)) return 1;
  kestrix::CatalogueMap games;
  const kestrix::CatalogParseResult parsed = kestrix::parseCatalogueXml(document, games);
  if (parsed.failed()) {
    std::fprintf(stderr, "parse gamelist xml error: %s.\n", parsed.error.c_str());
    return 1;
  }
  LocalGameDb& db = LocalGameDb::Instance();
  if (int rc = db.Open(); rc != 0) {
    std::fprintf(stderr, "cannot open the local game database (%d)\n", rc);
    return 1;
  }
  const int failed = kestrix::MergeCatalogue(db, games, [] { return false; });
  if (failed != 0) {
    std::printf("%s\n", fmt::format("flush data fail. HRESULT: {:x}, pl size: {}, row: {}", parsed.hr, games.size(), failed).c_str());
    return 1;
  }
  std::printf("%s\n", fmt::format("flush data success {} rows", failed).c_str());
  return 0;
}

}  // namespace

KX_CLI_COMMAND("merge", "merge FILE.xml", runMerge);
