// Parses a catalogue document several times and prints the best time in milliseconds and the
// number of games: bench_catalogue_parse FILE.xml [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrix/catalogue/sync/catalog_xml_reader.h"
#include "platform/whole_file.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string doc;
  if (platform::readWholeFile(argv[1], 1ull << 30, doc) != 0) return 1;
  double best = 1e9;
  size_t games = 0;
  for (int i = 0; i < rounds; ++i) {
    kestrix::CatalogueMap map;
    auto t0 = std::chrono::steady_clock::now();
    auto r = kestrix::parseCatalogueXml(doc, map);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r.failed()) return 1;
    best = std::min(best, ms);
    games = map.size();
  }
  std::printf("%.1f %zu\n", best, games);
  return 0;
}
