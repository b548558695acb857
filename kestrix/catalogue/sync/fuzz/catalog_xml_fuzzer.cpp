// libFuzzer target: any bytes as a catalogue document. The first byte picks how many elements
// pass before the exit probe turns true (0: never), so stops mid-document are explored too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrix/catalogue/sync/catalog_xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int exitAfter = data[0] % 16;
  int elements = 0;
  kestrix::CatalogueMap games;
  auto probe = [&] { return exitAfter != 0 && ++elements > exitAfter; };
  kestrix::parseCatalogueXml(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                             games, probe);
  return 0;
}
