// libFuzzer target: any bytes as a catalogue document. The low half of the first byte picks how
// many elements pass before the exit probe turns true (0: never), so stops mid-document are
// explored too; the high half picks the piece size of a second, streamed parse, which must give
// what the parse of the whole text gave. The comparison needs a probe without a count: the
// whole-text parse may read the document twice (a second time repairing its UTF-8), and the
// counting probe would see the elements of both reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrix/catalogue/sync/catalog_xml_reader.h"

namespace {

kestrix::CatalogParseResult parse(std::string_view document, int exitAfter, size_t step,
                                  kestrix::CatalogueMap& games) {
  int elements = 0;
  auto probe = [&] { return exitAfter != 0 && ++elements > exitAfter; };
  if (step == 0) return kestrix::parseCatalogueXml(document, games, probe);
  size_t pos = 0;
  auto read = [&](char* buffer, size_t capacity) -> ptrdiff_t {
    const size_t n = std::min({step, capacity, document.size() - pos});
    document.copy(buffer, n, pos);
    pos += n;
    return static_cast<ptrdiff_t>(n);
  };
  return kestrix::parseCatalogueXmlStream(read, games, probe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int exitAfter = data[0] % 16;
  const size_t step = 1 + data[0] / 16 * 37u;
  const std::string_view document(reinterpret_cast<const char*>(data) + 1, size - 1);
  kestrix::CatalogueMap whole, streamed;
  const kestrix::CatalogParseResult a = parse(document, exitAfter, 0, whole);
  const kestrix::CatalogParseResult b = parse(document, exitAfter, step, streamed);
  if (exitAfter == 0 && (a.hr != b.hr || whole != streamed)) __builtin_trap();
  return 0;
}
