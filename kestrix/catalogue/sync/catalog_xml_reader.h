// Parsing the catalogue document into CatalogGame records (expat feeding PLXmlParse).
//
// The document is taken as UTF-8 whatever its declaration says, up to its first NUL byte;
// invalid UTF-8 sequences are read as U+FFFD. Names are namespace-aware: elements and
// attributes are matched by their local names.
//
// The result `hr` is 0 when the whole document was read, 1 when the handler stopped the parse
// on purpose (a doc element whose version reads as 0, or exitRequested() turning true: both are
// success, the games read until then are kept), or kCatalogXmlError when the document is not
// well-formed, with `error` describing where. Games stored before an error stay in the map.
// A catalogue is a few elements deep: elements nested deeper than kMaxCatalogueXmlDepth fail
// the parse at the first such element, so memory stays bounded whatever the document holds.
// Running out of memory anywhere in the parse fails it ("out of memory"); nothing is thrown.
// exitRequested is the application's exit probe (wire it to the exit event); it is polled at
// every element and may be empty.
// Thread-safety: reentrant; the map and the probe are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kestrix/catalogue/sync/catalog_game.h"

namespace kestrix {

inline constexpr int32_t kCatalogXmlError = static_cast<int32_t>(0x80004005);  // E_FAIL
inline constexpr size_t kMaxCatalogueXmlDepth = 256;

struct CatalogParseResult {
  int32_t hr = 0;
  std::string error;  // empty unless hr is kCatalogXmlError
  bool failed() const { return hr < 0; }
};

CatalogParseResult parseCatalogueXml(std::string_view document, CatalogueMap& target,
                                     const std::function<bool()>& exitRequested = {});

using CatalogueXmlReader = std::function<ptrdiff_t(char* buffer, size_t capacity)>;
CatalogParseResult parseCatalogueXmlStream(const CatalogueXmlReader& read, CatalogueMap& target,
                                           const std::function<bool()>& exitRequested = {});

}  // namespace kestrix
