// kxtool parse-catalogue FILE.xml --json|--count: the games of a catalogue document, as one
// JSON object a line in game-id order (--json) or as their number (--count). The parse result
// goes to stderr; exit 0 when the document was read or stopped on purpose, 1 on a parse error.
// The document is read as a stream, so a large one never sits in memory whole.
#include <cstdio>
#include <string>

#include "kestrix/catalogue/sync/catalog_xml_reader.h"
#include "platform/text.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/input_file.h"

namespace {

class JsonObject {
 public:
  JsonObject& number(const char* key, long long value) {
    this->key(key);
    out_ += std::to_string(value);
    return *this;
  }
  JsonObject& text(const char* key, const std::u16string& value) {
    this->key(key);
    out_ += '"';
    for (unsigned char c : platform::utf16ToUtf8(value)) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out_ += buf;
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
    return *this;
  }
  std::string done() { return out_ + "}\n"; }

 private:
  void key(const char* k) {
    out_ += out_.size() > 1 ? ",\"" : "\"";
    out_ += k;
    out_ += "\":";
  }
  std::string out_ = "{";
};

std::string gameJson(const kestrix::CatalogGame& g) {
  return JsonObject()
      .number("gid", g.gid)
      .number("aid", g.aid)
      .text("gcategory", g.gcategory)
      .text("gname", g.gname)
      .text("galias", g.galias)
      .text("grungame", g.grungame)
      .text("gpath", g.gpath)
      .number("gsize", g.gsize)
      .text("gprogress", g.gprogress)
      .number("idcdate", g.idcdate)
      .text("gmemo", g.gmemo)
      .number("idcdelete", g.idcdelete)
      .number("idcver", g.idcver)
      .number("idcclick", g.idcclick)
      .number("allowdel", g.allowdel)
      .text("gconfig", g.gconfig)
      .text("torrent", g.torrent)
      .number("idcuptime", g.idcuptime)
      .number("deletetype", g.deletetype)
      .done();
}

int runParseCatalogue(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[1] != "--json" && args[1] != "--count")) {
    std::fprintf(stderr, "usage: kxtool parse-catalogue FILE.xml --json|--count\n");
    return 2;
  }
  InputStream input;
  if (!input.open(args[0])) return 1;
  kestrix::CatalogueMap games;
  kestrix::CatalogParseResult r = kestrix::parseCatalogueXmlStream(
      [&input](char* buffer, size_t capacity) { return input.read(buffer, capacity); }, games);
  if (args[1] == "--count") {
    std::printf("%zu\n", games.size());
  } else {
    std::string out;
    for (const auto& [gid, game] : games) out += gameJson(game);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fprintf(stderr, "parse result %d%s%s\n", r.hr, r.failed() ? ": " : "", r.error.c_str());
  return r.failed() ? 1 : 0;
}

}  // namespace

KX_CLI_COMMAND("parse-catalogue", "parse-catalogue FILE.xml --json|--count", runParseCatalogue);
