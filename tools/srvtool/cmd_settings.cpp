// srvtool xml FILE [--rewrite OUT]: the settings document as the service reads it (children and
// attributes in list order), optionally written back the way the service writes it.
// srvtool peers FILE: the node-local INI file as the service reads it.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/whole_file.h"
#include "swarmelsrv/settings/config_xml.h"
#include "swarmelsrv/settings/peers_ini.h"
#include "tools/cli/command_registry.h"

namespace {

// Walks the tree depth first, printing each element before its children, so the output keeps
// document order. The indent is two spaces a level: an element at depth 2 starts after four
// spaces. The pointer must not be null, and the recursion goes as deep as the document nests.
void printElement(const swarmelsrv::XmlElement* e, int depth) {
  std::string line(2 * depth, ' ');
  line += "<";
  line += e->name;
  line += ">";
  // Attributes follow the closing bracket and values are printed unescaped, as in <a> k="v" text
  // "t", so the output is a listing and not XML.
  for (const swarmelsrv::XmlAttribute* a = e->first_attribute; a; a = a->next) {
    line += " ";
    line += a->name;
    line += "=\"";
    line += a->value;
    line += "\"";
  }
  if (!e->text.empty()) {
    line += " text \"";
    line += e->text;
    line += "\"";
  }
  std::printf("%s\n", line.c_str());
  for (const swarmelsrv::XmlElement* c = e->first_child; c; c = c->next_sibling) printElement(c, depth + 1);
}

int xmlCommand(cli::Context&, const std::vector<std::string>& args) {
  std::string file, rewrite;
  // Clearing the file name is how a bad argument reaches the usage message. A trailing --rewrite
  // without a value fails both tests and ends here, as does a second plain argument.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--rewrite" && i + 1 < args.size()) {
      rewrite = args[++i];
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: srvtool xml FILE [--rewrite OUT]\n");
    return 2;
  }
  swarmelsrv::ConfigXml doc;
  const int32_t rc = doc.load(file);
  std::printf("result %d\n", rc);
  // The tree is printed whenever a root exists, even if the load result is not zero.
  if (doc.root()) printElement(doc.root(), 0);
  if (rewrite.empty()) return rc == 0 ? 0 : 1;
  if (!doc.root()) {
    std::fprintf(stderr, "srvtool: %s has no root element to write\n", file.c_str());
    return 1;
  }
  // A document that loaded with an error but has a root is still written; the exit status then
  // stays 1 because of the load result.
  const uint32_t wrc = platform::replaceFileAtomically(rewrite, doc.document_bytes());
  if (wrc != 0) {
    std::fprintf(stderr, "srvtool: cannot write %s: error %u\n", rewrite.c_str(), wrc);
    return 1;
  }
  return rc == 0 ? 0 : 1;
}

int peersCommand(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: srvtool peers FILE\n");
    return 2;
  }
  swarmelsrv::PeersIni ini;
  const uint32_t rc = ini.load(args[0]);
  std::printf("result %u\n", rc);
  for (const auto& [section, keys] : ini.sections()) {
    std::printf("[%s]\n", section.c_str());
    for (const auto& [key, value] : keys) std::printf("%s=%s\n", key.c_str(), value.c_str());
  }
  return 0;
}

KX_CLI_COMMAND("xml", "xml FILE [--rewrite OUT]", xmlCommand);
KX_CLI_COMMAND("peers", "peers FILE", peersCommand);

}  // namespace
