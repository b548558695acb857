// PLXmlParse: the content handler that turns the catalogue document into CatalogGame records.
//
// The XML reader calls it once per document (startDocument, startElement/endElement for every
// element, endDocument after a complete parse). Elements are recognised by their local name,
// compared without regard to case: doc, game, info, prop, down, download; anything else is
// passed over. Attributes are recognised by the first letter of their local name (either case);
// numbers are read with C rules and saturated at 32 bits; texts are cut to their field width.
// A game is stored in the target map (replacing one of the same id) when its element ends.
//
// startElement answers kSaxContinue to go on or kSaxStop to stop the parse: when exitRequested()
// is true (checked at every element), or when the doc element's version is not above the last
// one seen (in practice: V reads as 0). A stop is not an error; the games stored so far stay.
// Thread-safety: none; one handler serves one parse on one thread. exitRequested may read state
// set by other threads (an event, an atomic).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "kestrix/catalogue/sync/catalog_game.h"

namespace kestrix {

inline constexpr int32_t kSaxContinue = 0;  // S_OK
inline constexpr int32_t kSaxStop = 1;      // S_FALSE

// One attribute as the reader hands it over: local name (namespace removed) and UTF-8 value.
struct SaxAttribute {
  std::string_view localName;
  std::string_view value;
};

class PLXmlParse {
 public:
  PLXmlParse(CatalogueMap& target, std::function<bool()> exitRequested = {});

  int32_t startDocument();
  int32_t endDocument();
  int32_t startElement(std::string_view localName, std::span<const SaxAttribute> attributes);
  int32_t endElement(std::string_view localName);

 private:
  enum class Element { Other, Doc, Game, Info, Prop, Down, Download };
  static Element classify(std::string_view localName);
  void applyGame(char letter, std::string_view value);
  void applyInfo(char letter, std::string_view value);
  void applyProp(char letter, std::string_view value);
  void applyDown(char letter, std::string_view value);

  uint32_t lastDocVersion_ = 0;
  uint32_t docVersion_ = 1;
  CatalogGame current_;
  // After a game is stored, current_ is moved out; it is brought back from the stored record
  // only if the document goes on writing to it (game elements nested in one another).
  const CatalogGame* storedCurrent_ = nullptr;
  void restoreCurrent();
  CatalogueMap& target_;
  std::function<bool()> exitRequested_;
};

}  // namespace kestrix
