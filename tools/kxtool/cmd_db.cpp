// kxtool db: the local game database through LocalGameDb, as kestrix itself opens it.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/hex_text.h"

namespace {

// Tests the held type before each cast. Blobs come out as hex text, and a value of a type not
// tested here prints as empty, just like null.
std::string formatValue(const util::Any& value) {
  if (value.Is<int>()) return std::to_string(value.Cast<int>());
  if (value.Is<double>()) return fmt::format("{}", value.Cast<double>());
  if (value.Is<std::string>()) return value.Cast<std::string>();
  if (value.Is<std::vector<unsigned char>>()) return hexText(value.Cast<std::vector<unsigned char>>());
  return "";  // null
}

int runDb(cli::Context&, const std::vector<std::string>& args) {
  const std::string sub = args.empty() ? "" : args[0];
  // The SQL must arrive as one argument, so the shell has to quote it.
  if (!(sub == "columns" && args.size() == 1) && !((sub == "exec" || sub == "query") && args.size() == 2)) {
    std::fprintf(stderr, "usage: kxtool [--datadir DIR] [--key-text TEXT] db columns|exec SQL|query SQL\n");
    return 2;
  }
  LocalGameDb& db = LocalGameDb::Instance();

  if (sub == "exec") {
    int changes = db.Execute(args[1]);
    // Only a negative count is a failure; a statement that changes nothing prints 0 and exits with
    // 0.
    if (changes < 0) return 1;
    std::printf("%d\n", changes);
    return 0;
  }
  std::vector<std::shared_ptr<DbRow>> rows;
  std::vector<std::string> columns;
  if (sub == "columns") {
    if (db.Query("PRAGMA table_info([tGameList])", rows) <= 0) return 1;
    for (const auto& row : rows) std::printf("%s\n", formatValue((*row)["name"]).c_str());
    return 0;
  }
  if (db.Query(args[1], rows, &columns) < 0) return 1;
  for (const auto& row : rows) {
    std::string line;
    // Walks columns rather than the row, so every line has the same field order; the values 7,
    // null and "a" print as "7||a".
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line += '|';
      line += formatValue(row->at(columns[i]));
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

KX_CLI_COMMAND("db", "db columns|exec SQL|query SQL", runDb);
