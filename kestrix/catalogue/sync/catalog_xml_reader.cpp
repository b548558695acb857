#include "kestrix/catalogue/sync/catalog_xml_reader.h"

#include <expat.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kestrix/catalogue/sync/pl_xml_parse.h"
#include "platform/text.h"

namespace kestrix {
namespace {

// Separates a namespace URI from the local name in the names expat reports. No XML name or
// URI can hold it.
constexpr char kNamespaceSeparator = '\x01';
constexpr size_t kChunk = 16u << 20;
constexpr size_t kReadChunk = 1u << 20;

// True when the text is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    // Runs of ASCII eight bytes at a time: most of a catalogue is ASCII markup.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (*p >= 0xC2 && *p <= 0xDF) {
      need = 1;
    } else if (*p >= 0xE0 && *p <= 0xEF) {
      need = 2;
      if (*p == 0xE0) lo = 0xA0;
      if (*p == 0xED) hi = 0x9F;
    } else if (*p >= 0xF0 && *p <= 0xF4) {
      need = 3;
      if (*p == 0xF0) lo = 0x90;
      if (*p == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    ++p;
    for (int k = 0; k < need; ++k, ++p) {
      if (p >= end || *p < lo || *p > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
  }
  return true;
}

std::string_view localNameOf(const XML_Char* name) {
  const char* sep = std::strchr(name, kNamespaceSeparator);
  return sep ? std::string_view(sep + 1) : std::string_view(name);
}

// Bytes at the end of `piece` that begin a character whose remaining bytes are still to come.
// Held back for the next piece, so that every piece is checked and repaired as whole
// characters and the result does not depend on where the pieces are cut.
size_t unfinishedTail(std::string_view piece) {
  for (size_t k = 1; k <= 3 && k <= piece.size(); ++k) {
    const auto b = static_cast<unsigned char>(piece[piece.size() - k]);
    if (b < 0x80) return 0;
    if (b < 0xC0) continue;  // a continuation byte: look further back for its lead
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return b <= 0xF4 && length > k ? k : 0;
  }
  return 0;
}

enum class Abort { None, Handler, TooDeep, NoMemory };

struct ParseContext {
  XML_Parser parser;
  PLXmlParse* handler;
  std::vector<SaxAttribute> attributes;
  size_t depth = 0;
  Abort abort = Abort::None;
};

void stop(ParseContext* ctx, Abort why) {
  // Callbacks expat still delivers after the stop must not reach the handler.
  ctx->abort = why;
  XML_StopParser(ctx->parser, XML_FALSE);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* ctx = static_cast<ParseContext*>(data);
  if (ctx->abort != Abort::None) return;
  // Expat keeps every open element; a document nesting without end would take memory without
  // bound.
  if (++ctx->depth > kMaxCatalogueXmlDepth) return stop(ctx, Abort::TooDeep);
  // No exception may cross expat's C frames.
  try {
    ctx->attributes.clear();
    for (size_t i = 0; atts[i]; i += 2) ctx->attributes.push_back({localNameOf(atts[i]), atts[i + 1]});
    if (ctx->handler->startElement(localNameOf(name), ctx->attributes) != kSaxContinue) stop(ctx, Abort::Handler);
  } catch (const std::bad_alloc&) {
    stop(ctx, Abort::NoMemory);
  }
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto* ctx = static_cast<ParseContext*>(data);
  if (ctx->abort != Abort::None) return;
  --ctx->depth;
  try {
    ctx->handler->endElement(localNameOf(name));
  } catch (const std::bad_alloc&) {
    stop(ctx, Abort::NoMemory);
  }
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// Hands out the document a piece at a time: false when it cannot be read; `last` marks the
// final piece.
using NextPiece = std::function<bool(std::string_view& piece, bool& last)>;

// Cuts `piece` at its first NUL (the document ends there) and, unless it is the last piece,
// holds back its unfinished character. Returns how many bytes were held back.
size_t trimPiece(std::string_view& piece, bool& last) {
  if (const void* nul = std::memchr(piece.data(), '\0', piece.size())) {
    piece = piece.substr(0, static_cast<const char*>(nul) - piece.data());
    last = true;
  }
  if (last) return 0;
  const size_t tail = unfinishedTail(piece);
  piece.remove_suffix(tail);
  return tail;
}

// With `repair`, each piece that is not valid UTF-8 is repaired before expat sees it; without,
// such a piece fails the parse as a syntax error (`*syntaxError` set).
CatalogParseResult parseInner(const NextPiece& next, CatalogueMap& target,
                              const std::function<bool()>& exitRequested, bool repair, bool* syntaxError) {
  // The encoding given here overrides the document's declaration.
  std::unique_ptr<XML_ParserStruct, ParserFree> owner(XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!owner) return {kCatalogXmlError, "out of memory"};
  XML_Parser parser = owner.get();
  PLXmlParse handler(target, exitRequested);
  ParseContext ctx{parser, &handler, {}};
  XML_SetUserData(parser, &ctx);
  XML_SetElementHandler(parser, onStart, onEnd);

  handler.startDocument();
  XML_Status status = XML_STATUS_OK;
  std::string repaired;
  for (;;) {
    std::string_view piece;
    bool last = false;
    if (!next(piece, last)) return {kCatalogXmlError, "the document could not be read"};
    // Invalid UTF-8, which expat refuses, is read as U+FFFD.
    if (repair && !isValidUtf8(piece)) {
      repaired = platform::utf16ToUtf8(platform::utf8ToUtf16(piece));
      piece = repaired;
    }
    status = XML_Parse(parser, piece.data(), static_cast<int>(piece.size()), last);
    if (status != XML_STATUS_OK || last) break;
  }

  CatalogParseResult result;
  const auto where = [&] {
    return fmt::format("(line {}, column {})", XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser));
  };
  if (status == XML_STATUS_OK) {
    handler.endDocument();
  } else if (ctx.abort == Abort::Handler) {
    result.hr = kSaxStop;
  } else if (ctx.abort == Abort::TooDeep) {
    result = {kCatalogXmlError, fmt::format("elements nested deeper than {} levels {}", kMaxCatalogueXmlDepth, where())};
  } else if (ctx.abort == Abort::NoMemory) {
    result = {kCatalogXmlError, fmt::format("out of memory {}", where())};
  } else {
    const XML_Error code = XML_GetErrorCode(parser);
    *syntaxError = code != XML_ERROR_NO_MEMORY;
    result = {kCatalogXmlError, fmt::format("{} {}", XML_ErrorString(code), where())};
  }
  return result;
}

CatalogParseResult parseGuarded(const NextPiece& next, CatalogueMap& target,
                                const std::function<bool()>& exitRequested, bool repair,
                                bool* syntaxError = nullptr) {
  bool ignored = false;
  try {
    return parseInner(next, target, exitRequested, repair, syntaxError ? syntaxError : &ignored);
  } catch (const std::bad_alloc&) {
    return {kCatalogXmlError, "out of memory"};
  }
}

NextPiece piecesOf(std::string_view document) {
  return [document, pos = size_t{0}](std::string_view& piece, bool& last) mutable {
    piece = document.substr(pos, kChunk);
    last = pos + piece.size() == document.size();
    trimPiece(piece, last);
    pos += piece.size();
    return true;
  };
}

}  // namespace

CatalogParseResult parseCatalogueXml(std::string_view document, CatalogueMap& target,
                                     const std::function<bool()>& exitRequested) {
  bool syntaxError = false;
  CatalogParseResult result = parseGuarded(piecesOf(document), target, exitRequested, false, &syntaxError);
  // Only a failed parse pays for the UTF-8 check; the second pass stores the same records again
  // for the games both read.
  if (syntaxError) {
    if (const void* nul = std::memchr(document.data(), '\0', document.size()))
      document = document.substr(0, static_cast<const char*>(nul) - document.data());
    if (!isValidUtf8(document)) result = parseGuarded(piecesOf(document), target, exitRequested, true);
  }
  return result;
}

CatalogParseResult parseCatalogueXmlStream(const CatalogueXmlReader& read, CatalogueMap& target,
                                           const std::function<bool()>& exitRequested) {
  std::string buffer(kReadChunk + 3, '\0');
  size_t held = 0;   // bytes held back from the previous piece, at the buffer's start
  size_t given = 0;  // bytes of the buffer handed out as the previous piece
  auto next = [&](std::string_view& piece, bool& last) {
    std::memmove(buffer.data(), buffer.data() + given, held);
    const ptrdiff_t got = read(buffer.data() + held, kReadChunk);
    if (got < 0 || static_cast<size_t>(got) > kReadChunk) return false;
    piece = std::string_view(buffer.data(), held + static_cast<size_t>(got));
    last = got == 0;
    held = trimPiece(piece, last);
    given = piece.size();
    return true;
  };
  // Pieces already parsed cannot be read again: each is checked and repaired as it comes.
  return parseGuarded(next, target, exitRequested, true);
}

}  // namespace kestrix
