#include "kestrix/catalogue/sync/catalog_xml_reader.h"

#include <expat.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrix/catalogue/sync/pl_xml_parse.h"
#include "platform/text.h"

namespace kestrix {
namespace {

// Separates a namespace URI from the local name in the names expat reports. No XML name or
// URI can hold it.
constexpr char kNamespaceSeparator = '\x01';
constexpr size_t kChunk = 16u << 20;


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

struct ParseContext {
  XML_Parser parser;
  PLXmlParse* handler;
  std::vector<SaxAttribute> attributes;
  bool stopped = false;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* ctx = static_cast<ParseContext*>(data);
  if (ctx->stopped) return;
  ctx->attributes.clear();
  for (size_t i = 0; atts[i]; i += 2) ctx->attributes.push_back({localNameOf(atts[i]), atts[i + 1]});
  if (ctx->handler->startElement(localNameOf(name), ctx->attributes) != kSaxContinue) {
    // Callbacks expat still delivers after the stop must not reach the handler.
    ctx->stopped = true;
    XML_StopParser(ctx->parser, XML_FALSE);
  }
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto* ctx = static_cast<ParseContext*>(data);
  if (!ctx->stopped) ctx->handler->endElement(localNameOf(name));
}

}  // namespace

namespace {

CatalogParseResult parseOnce(std::string_view document, CatalogueMap& target,
                             const std::function<bool()>& exitRequested, XML_Error& code) {
  CatalogParseResult result;
  // The encoding given here overrides the document's declaration.
  XML_Parser parser = XML_ParserCreateNS("UTF-8", kNamespaceSeparator);
  if (!parser) {
    code = XML_ERROR_NO_MEMORY;
    return {kCatalogXmlError, "out of memory"};
  }
  PLXmlParse handler(target, exitRequested);
  ParseContext ctx{parser, &handler, {}};
  XML_SetUserData(parser, &ctx);
  XML_SetElementHandler(parser, onStart, onEnd);

  handler.startDocument();
  XML_Status status = XML_STATUS_OK;
  size_t pos = 0;
  do {
    size_t n = std::min(kChunk, document.size() - pos);
    bool last = pos + n == document.size();
    status = XML_Parse(parser, document.data() + pos, static_cast<int>(n), last);
    pos += n;
  } while (status == XML_STATUS_OK && pos < document.size());

  code = XML_ERROR_NONE;
  if (status == XML_STATUS_OK) {
    handler.endDocument();
  } else if (XML_GetErrorCode(parser) == XML_ERROR_ABORTED && ctx.stopped) {
    result.hr = kSaxStop;
  } else {
    code = XML_GetErrorCode(parser);
    result.hr = kCatalogXmlError;
    result.error = fmt::format("{} (line {}, column {})", XML_ErrorString(code),
                               XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser));
  }
  XML_ParserFree(parser);
  return result;
}

}  // namespace

CatalogParseResult parseCatalogueXml(std::string_view document, CatalogueMap& target,
                                     const std::function<bool()>& exitRequested) {
  if (const void* nul = std::memchr(document.data(), '\0', document.size()))
    document = document.substr(0, static_cast<const char*>(nul) - document.data());
  XML_Error code = XML_ERROR_NONE;
  CatalogParseResult result = parseOnce(document, target, exitRequested, code);
  // Expat refuses malformed UTF-8, which is to be read as U+FFFD instead. Only a failed parse
  // pays for the check; the second pass stores the same records again for the games both read.
  if (code != XML_ERROR_NONE && code != XML_ERROR_NO_MEMORY && !isValidUtf8(document)) {
    std::string repaired = platform::utf16ToUtf8(platform::utf8ToUtf16(document));
    result = parseOnce(repaired, target, exitRequested, code);
  }
  return result;
}

}  // namespace kestrix
