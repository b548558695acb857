/*
 * Builds CatalogGame records from parser events and puts them into the caller's map. startElement
 * sorts the element by name and passes its attributes, keyed by first letter, to the matching
 * apply method, which writes into current_; the end of a game moves current_ into the map. Since
 * that move leaves the record's texts unusable, storedCurrent_ remembers where it went, and
 * restoreCurrent copies it back before further use. The document version is checked at the doc
 * element and remembered at endDocument, so a stopped parse does not raise it.
 */
#include "kestrix/catalogue/sync/pl_xml_parse.h"

#include <algorithm>
#include <cstring>

#include "kestrix/catalogue/sync/category_id_table.h"
#include "kestrix/common/c_number.h"
#include "platform/folded_path.h"
#include "platform/text.h"

namespace kestrix {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isAscii(std::string_view s) {
  // Eight bytes are tested at once for a set top bit; the second loop takes the rest, two bytes
  // for a text of ten. memcpy avoids an unaligned read.
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// Stores the text cut to width - 1 UTF-16 units; a surrogate pair is never split.
void setText(std::u16string& field, std::string_view utf8, size_t width) {
  if (isAscii(utf8)) {
    field.assign(utf8.begin(), utf8.begin() + std::min(utf8.size(), width - 1));
    return;
  }
  field = platform::utf8ToUtf16(utf8);
  if (field.size() < width) return;
  size_t keep = width - 1;
  // Take width 4 and a text of two letters and a surrogate pair: it has four units, keep is 3, the
  // unit at index 2 is the pair's first half, so keep drops to 2.
  if (keep > 0 && field[keep - 1] >= 0xD800 && field[keep - 1] <= 0xDBFF) --keep;
  field.resize(keep);
}

// A negative value wraps: -1 becomes 4294967295.
uint32_t number(std::string_view value) { return static_cast<uint32_t>(parseCInt32(value)); }

}  // namespace

PLXmlParse::PLXmlParse(CatalogueMap& target, std::function<bool()> exitRequested)
    : target_(target), exitRequested_(std::move(exitRequested)) {}

int32_t PLXmlParse::startDocument() {
  docVersion_ = 1;
  return kSaxContinue;
}

int32_t PLXmlParse::endDocument() {
  lastDocVersion_ = docVersion_;
  return kSaxContinue;
}

PLXmlParse::Element PLXmlParse::classify(std::string_view n) {
  if (platform::equalFoldedAZ(n, "doc")) return Element::Doc;
  if (platform::equalFoldedAZ(n, "game")) return Element::Game;
  if (platform::equalFoldedAZ(n, "info")) return Element::Info;
  if (platform::equalFoldedAZ(n, "prop")) return Element::Prop;
  if (platform::equalFoldedAZ(n, "down")) return Element::Down;
  if (platform::equalFoldedAZ(n, "download")) return Element::Download;
  return Element::Other;
}

int32_t PLXmlParse::startElement(std::string_view localName,
                                 std::span<const SaxAttribute> attributes) {
  if (exitRequested_ && exitRequested_()) return kSaxStop;
  Element element = classify(localName);
  if (element == Element::Other) return kSaxContinue;
  if (element == Element::Game) {
    // A fresh record keeps fields the new game does not name from carrying over the previous
    // game's values.
    current_ = CatalogGame{};
    storedCurrent_ = nullptr;
  } else {
    restoreCurrent();
  }
  for (const SaxAttribute& a : attributes) {
    if (a.localName.empty()) continue;
    char letter = lowerAscii(a.localName[0]);
    switch (element) {
      case Element::Doc:
        if (letter == 'v') docVersion_ = number(a.value);
        break;
      case Element::Game: applyGame(letter, a.value); break;
      case Element::Info: applyInfo(letter, a.value); break;
      case Element::Prop: applyProp(letter, a.value); break;
      case Element::Down: applyDown(letter, a.value); break;
      default: break;
    }
  }
  if (element == Element::Doc) return docVersion_ > lastDocVersion_ ? kSaxContinue : kSaxStop;
  return kSaxContinue;
}

void PLXmlParse::applyGame(char letter, std::string_view value) {
  switch (letter) {
    case 'i': current_.gid = number(value); break;
    case 'a': current_.aid = parseCInt32(value); break;
    case 'p':
      current_.gcategory = value.empty() ? std::u16string_view{} : categoryIdForLetter(value[0]);
      break;
    case 'd':
      current_.deletetype = number(value);
      // idcdelete is reduced to a flag: a deletetype of 2 gives 1.
      current_.idcdelete = current_.deletetype != 0 ? 1 : 0;
      break;
    case 's':
      // torrent is also written by a down element's t; an empty value leaves the earlier one
      // standing.
      if (!value.empty()) setText(current_.torrent, value, kTorrentWidth);
      break;
    default: break;
  }
}

void PLXmlParse::applyInfo(char letter, std::string_view value) {
  switch (letter) {
    case 'n': setText(current_.gname, value, kNameWidth); break;
    case 'a': setText(current_.galias, value, kAliasWidth); break;
    case 'e': setText(current_.grungame, value, kLongTextWidth); break;
    case 'p': setText(current_.gpath, value, kLongTextWidth); break;
    // Divided in 64 bits before narrowing: 5368709120 does not fit in 32 bits, its quotient
    // 5242880 does.
    case 's': current_.gsize = static_cast<uint32_t>(parseCInt64(value) / 1024); break;
    case 'c': current_.idcclick = number(value); break;
    case 'd': current_.idcdate = number(value); break;
    case 'm': setText(current_.gmemo, value, kLongTextWidth); break;
    default: break;
  }
}

void PLXmlParse::applyProp(char letter, std::string_view value) {
  switch (letter) {
    // The sense is inverted: 0 in the document sets allowdel to 1, other numbers set it to 0.
    case 'd': current_.allowdel = number(value) == 0 ? 1 : 0; break;
    case 'f': setText(current_.gprogress, value, kLongTextWidth); break;
    case 's': setText(current_.gconfig, value, kLongTextWidth); break;
    default: break;
  }
}

void PLXmlParse::applyDown(char letter, std::string_view value) {
  switch (letter) {
    case 't':
      if (!value.empty()) setText(current_.torrent, value, kTorrentWidth);
      break;
    case 'u': current_.idcuptime = number(value); break;
    case 'v': current_.idcver = number(value); break;
    default: break;
  }
}

void PLXmlParse::restoreCurrent() {
  if (!storedCurrent_) return;
  current_ = *storedCurrent_;
  // Cleared so that a second call does not overwrite what has been applied since.
  storedCurrent_ = nullptr;
}

int32_t PLXmlParse::endElement(std::string_view localName) {
  if (!platform::equalFoldedAZ(localName, "game")) return kSaxContinue;
  // When two games close in a row, current_ is still moved out; without the copy, the second store
  // would overwrite the record with moved-from texts.
  restoreCurrent();
  CatalogGame& slot = target_[current_.gid];
  slot = std::move(current_);
  storedCurrent_ = &slot;  // map nodes stay put while the parse only inserts
  return kSaxContinue;
}

}  // namespace kestrix
