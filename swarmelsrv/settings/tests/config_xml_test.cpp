#include "swarmelsrv/settings/config_xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/tests/test_dir.h"

namespace swarmelsrv {
namespace {

std::string written(const ConfigXml& doc) {
  std::string out;
  if (doc.root()) ConfigXml::write(doc.root(), out);
  return out;
}

TEST(ConfigXml, ParsesAndWritesBackByteForByte) {
  const struct {
    const char* what;
    std::string input;
    int32_t result;
    std::string output;  // the root written back; "" when there is no root
  } cases[] = {
      {"mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><corvane/>", 0, "<corvane></corvane>"},
      {"declaration closed without '?'", "<?xml version=\"1.0\"><corvane/>", -1, ""},
      {"no '<' at all", "corvane", -1, ""},
      {"children reversed, no short form", "<corvane><download/><upload></upload></corvane>", 0,
       "<corvane><upload></upload><download></download></corvane>"},
      {"attributes reversed", "<a x=\"1\" y=\"2\"/>", 0, "<a y=\"2\" x=\"1\"></a>"},
      {"amp entity round trip", "<a v=\"x&amp;y\">1 &lt; 2</a>", 0, "<a v=\"x&amp;y\">1 &lt; 2</a>"},
      {"other '&' copied, then encoded", "<a v=\"&#65;\"/>", 0, "<a v=\"&amp;#65;\"></a>"},
      {"apostrophe value ignored", "<a v='1'/>", 0, "<a></a>"},
      {"apostrophes delimit nothing", "<a v='1' w=\"2\"/>", 0, "<a v=\"2\"></a>"},
      {"CDATA skipped", "<corvane><![CDATA[<x>]]><download/></corvane>", 0, "<corvane><download></download></corvane>"},
      {"text after a child dropped", "<a>first<b/>second</a>", 0, "<a>first<b></b></a>"},
      {"text trimmed of blanks and bytes >= 0x80", "<a> \xC3\xA9x\xC3\xA9y\xC3\xA9\n</a>", 0, "<a>x\xC3\xA9y</a>"},
      {"byte >= 0x80 ends a name", "<ab\xC3\xA9x=\"1\"></ab>", 0, "<ab x=\"1\"></ab>"},
      {"trailing blank stays in an attribute name", "<a x =\"1\"/>", 0, "<a x =\"1\"></a>"},
      {"closing tag is case-sensitive", "<a></A>", -1, "<a></a>"},
      {"comment child has an empty name", "<a><!-- c --><b/></a>", 0, "<a><b></b><></></a>"},
      {"processing instruction child", "<a><?pi x?></a>", 0, "<a><></></a>"},
      {"declaration-like child fails", "<a><!DOCTYPE x></a>", -1, "<a></a>"},
      {"unclosed root", "<a><b></b>", -1, "<a><b></b></a>"},
      {"failed child leaves the list", "<a><b></b><c></a>", -1, "<a><b></b></a>"},
      {"repeated attribute kept twice", "<a x=\"1\" x=\"2\"/>", 0, "<a x=\"2\" x=\"1\"></a>"},
  };
  for (const auto& c : cases) {
    ConfigXml doc;
    EXPECT_EQ(doc.parse(c.input), c.result) << c.what;
    EXPECT_EQ(written(doc), c.output) << c.what;
  }
}

TEST(ConfigXml, RefusesDeepNestingAndLongTokens) {
  const auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  ConfigXml doc;
  EXPECT_EQ(doc.parse(nested(ConfigXml::kMaxDepth)), 0);
  EXPECT_EQ(doc.parse(nested(ConfigXml::kMaxDepth + 1)), -1);

  const std::string longest(ConfigXml::kMaxTokenBytes, 'n');
  const std::string too_long(ConfigXml::kMaxTokenBytes + 1, 'n');
  EXPECT_EQ(doc.parse("<" + longest + "/>"), 0);
  EXPECT_EQ(doc.root()->name.size(), ConfigXml::kMaxTokenBytes);
  EXPECT_EQ(doc.parse("<" + too_long + "/>"), -1);
  EXPECT_EQ(doc.parse("<a v=\"" + too_long + "\"/>"), -1);
  EXPECT_EQ(doc.parse("<a>" + too_long + "</a>"), -1);
}

TEST(ConfigXml, LookupsAndSetNumber) {
  ConfigXml doc;
  ASSERT_EQ(doc.parse("<corvane mid=\"5\" pid=\"7\"><Download connections=\" -12x\"/></corvane>"), 0);
  XmlElement* root = doc.root();
  const XmlElement* download = ConfigXml::find_child(root, "DOWNLOAD");
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(ConfigXml::get_number(download, "connections", 200), -12);
  EXPECT_EQ(ConfigXml::get_number(download, "Connections", 200), 200);  // attribute names are exact
  EXPECT_EQ(ConfigXml::find_child(root, "upload"), nullptr);

  doc.set_number(root, "pid", 18446744073709551615ull);
  EXPECT_EQ(written(doc), "<corvane pid=\"18446744073709551615\" mid=\"5\"><Download connections=\" -12x\"></Download></corvane>");
  doc.set_number(root, "server", 1);
  XmlElement* upload = doc.add_child(root, "upload");
  doc.set_number(upload, "connections", 200);
  EXPECT_EQ(written(doc),
            "<corvane server=\"1\" pid=\"18446744073709551615\" mid=\"5\"><upload connections=\"200\"></upload>"
            "<Download connections=\" -12x\"></Download></corvane>");
}

TEST(ConfigXml, LoadResultsAndDocumentBytes) {
  platform_test::TestDir dir;
  ConfigXml doc;
  EXPECT_EQ(doc.load(dir.file("missing.xml")), 2);
  platform_test::writeFile(dir.file("empty.xml"), "");
  EXPECT_EQ(doc.load(dir.file("empty.xml")), 4306);
  // Larger than the bound: not read at all, like a missing file.
  const std::string big = dir.file("big.xml");
  platform_test::writeFile(big, "<corvane/>");
  ASSERT_EQ(::truncate(big.c_str(), ConfigXml::kMaxFileBytes + 1), 0);
  EXPECT_EQ(doc.load(big), 223);
  EXPECT_EQ(doc.root(), nullptr);

  platform_test::writeFile(dir.file("p2p.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<corvane pid=\"1\">\r\n  <upload connections=\"64\"/>\r\n</corvane>\r\n");
  ASSERT_EQ(doc.load(dir.file("p2p.xml")), 0);
  const std::string bytes = doc.document_bytes();
  EXPECT_EQ(bytes.substr(0, 41), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  EXPECT_EQ(bytes.substr(41), "<corvane pid=\"1\"><upload connections=\"64\"></upload></corvane>");
  // What it writes, it reads back to the same tree.
  ConfigXml again;
  ASSERT_EQ(again.parse(bytes), 0);
  EXPECT_EQ(written(again), "<corvane pid=\"1\"><upload connections=\"64\"></upload></corvane>");
}

}  // namespace
}  // namespace swarmelsrv
