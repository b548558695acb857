/*
 * Runs settings text through parse() or load(), inspects or edits the node tree, and compares what
 * write_xml() makes of it. Reading puts items at the front of their lists, so the expected strings
 * show attributes and children in reverse order of the input. Failing inputs are checked by their
 * exact result code. The inputs at the size limits are built from the constants of the document
 * and the reader, so they move along when a limit changes.
 */
#include "swarmelapi/config/xml_document.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/test_dir.h"
#include "swarmelapi/config/xml_reader.h"
#include "swarmelapi/config/xml_writer.h"

namespace swarmelapi {
namespace {

// Needs a document whose last parse gave 0; after a failure root() is null and must not be
// dereferenced here.
std::string written(const XmlDocument& doc) {
  std::string out;
  write_xml(*doc.root(), out);
  return out;
}

struct ParseCase {
  const char* name;
  // Held as std::string because two of the inputs carry a NUL in the middle, where a C string
  // would end.
  std::string input;
  int result;
  const char* rewritten;  // the document written back; null when parsing fails
};

TEST(XmlDocument, ReadAndWriteTable) {
  // In the entity case "&#65;" is kept undecoded as the text, so writing encodes its '&' and the
  // result is "&amp;#65;".
  const ParseCase cases[] = {
      {"children and attributes come back reversed",
       R"(<?xml version="1.0"?><root><upload connections="200"/><options tmpdir="/t" find="23"/></root>)", 0,
       R"(<root><options find="23" tmpdir="/t"></options><upload connections="200"></upload></root>)"},
      {"entity round trip", R"(<r v="a&amp;b">x &lt;&gt;&quot;&apos; &#65; &bogus;</r>)", 0,
       R"(<r v="a&amp;b">x &lt;&gt;&quot;&apos; &amp;#65; &amp;bogus;</r>)"},
      {"comment child keeps an empty name", "<root><!-- note --><x/></root>", 0, "<root><x></x><></></root>"},
      {"document type declaration fails", "<root><!DOCTYPE root><x/></root>", -1, nullptr},
      {"single quotes give no attribute", "<r a='1'/>", 0, "<r></r>"},
      {"file cut before the end tag", "<root><x/>", -1, nullptr},
      {"declaration without ?", R"(<?xml version="1.0"><r/>)", -1, nullptr},
      {"no element at all", "just text", -1, nullptr},
      {"text trimmed, text after a child dropped, CDATA skipped",
       "<r>\r\n\t lead \n<![CDATA[<x>]]><c>in</c> tail </r>", 0, "<r>lead<c>in</c></r>"},
      {"processing instruction as a child", "<r><?pi data?></r>", 0, "<r><></></r>"},
      {"end tag must match byte for byte", "<r></R>", -1, nullptr},
      {"element names keep their case", "<Config><UpLoad/></Config>", 0, "<Config><UpLoad></UpLoad></Config>"},
      {"blanks before attributes and after the name", "<r\n  a=\"1\"\tb=\"2\" ></r>", 0, R"(<r b="2" a="1"></r>)"},
      {"content after the root is not looked at", "<r/>trailing <junk", 0, "<r></r>"},
      {"NUL ends the text", std::string("<r/>") + '\0' + "<x", 0, "<r></r>"},
      {"NUL inside the root", std::string("<r>") + '\0' + "</r>", -1, nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDocument doc;
    ASSERT_EQ(doc.parse(c.input), c.result);
    if (c.rewritten) {
      EXPECT_EQ(written(doc), c.rewritten);
      XmlDocument again;  // what the writer makes, the reader takes
      // The result code is enough here: the second parse turns the lists round again, so its
      // rewrite can differ from c.rewritten.
      EXPECT_EQ(again.parse(written(doc)), 0);
    } else {
      EXPECT_EQ(doc.root(), nullptr);
    }
  }
}

TEST(XmlDocument, LookupsAndEdits) {
  XmlDocument doc;
  // After parsing, the element list is options, OPTIONS, and the attribute list of OPTIONS is
  // find=1, tmpdir=b, tmpdir=a.
  ASSERT_EQ(doc.parse(R"(<r><OPTIONS tmpdir="a" tmpdir="b" find="1"/><options/></r>)"), 0);
  XmlElement* options = XmlDocument::first_child(doc.root(), "options");
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(std::string(options->name), "options") << "the first in list order (the last in the file)";
  options = options->next;
  ASSERT_EQ(std::string(options->name), "OPTIONS");
  EXPECT_EQ(XmlDocument::attribute(options, "Find"), nullptr) << "attribute names compare exactly";
  // The list is reversed: the file's second tmpdir is found first and replaced.
  EXPECT_EQ(std::string(XmlDocument::attribute(options, "tmpdir")->value), "b");
  ASSERT_TRUE(doc.set_attribute(options, "tmpdir", std::string_view("c")));
  EXPECT_TRUE(XmlDocument::remove_attribute(options, "find"));
  EXPECT_FALSE(XmlDocument::remove_attribute(options, "find"));
  ASSERT_TRUE(doc.set_attribute(options, "n", uint64_t{18446744073709551615u}));
  // Trace of the attribute list: setting tmpdir unlinks b and gives c, find, a; removing find
  // leaves c, a; setting n puts it in front of both. The older tmpdir="a" survives because one
  // call removes one match.
  EXPECT_EQ(written(doc),
            R"(<r><options></options><OPTIONS n="18446744073709551615" tmpdir="c" tmpdir="a"></OPTIONS></r>)");
  EXPECT_FALSE(doc.set_attribute(options, "big", std::string(XmlDocument::kMaxTextBytes + 1, 'x')));
}

TEST(XmlDocument, NestingAndTextBounds) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  XmlDocument doc;
  EXPECT_EQ(doc.parse(nested(kMaxXmlDepth)), 0);
  EXPECT_EQ(doc.parse(nested(kMaxXmlDepth + 1)), -1);
  EXPECT_EQ(doc.parse(nested(100000)), -1) << "refused before the stack runs out";

  std::string long_text(XmlDocument::kMaxTextBytes, 'x');
  // Exactly kMaxTextBytes passes, both as a value and as a text; the single 'y' added below makes
  // the copy fail and with it the parse.
  ASSERT_EQ(doc.parse("<r a=\"" + long_text + "\">" + long_text + "</r>"), 0);
  EXPECT_EQ(std::string(doc.root()->text).size(), XmlDocument::kMaxTextBytes);
  EXPECT_EQ(doc.parse("<r>" + long_text + "y</r>"), -1);
}

TEST(XmlDocument, LoadResults) {
  platform_test::TestDir dir;
  XmlDocument doc;
  // 2 is the Win32 code for a file that is not found, which load() hands on unchanged.
  EXPECT_EQ(doc.load(dir.file("missing.xml")), 2);
  platform_test::writeFile(dir.file("empty.xml"), "");
  EXPECT_EQ(doc.load(dir.file("empty.xml")), 4306);
  platform_test::writeFile(dir.file("cut.xml"), "<r><x/>");
  EXPECT_EQ(doc.load(dir.file("cut.xml")), -1);
  EXPECT_EQ(doc.root(), nullptr);
  // The two tags add 7 bytes to kMaxFileBytes blanks, so the size limit is hit before the
  // otherwise valid XML is parsed.
  std::string big = "<r>" + std::string(XmlDocument::kMaxFileBytes, ' ') + "</r>";
  platform_test::writeFile(dir.file("big.xml"), big);
  EXPECT_EQ(doc.load(dir.file("big.xml")), 223);
  // The three bytes of the UTF-8 byte order mark need no handling of their own, since the reader
  // starts at the first '<'.
  platform_test::writeFile(dir.file("ok.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\"?><r/>");
  EXPECT_EQ(doc.load(dir.file("ok.xml")), 0);
  EXPECT_EQ(std::string(doc.root()->name), "r");
}

}  // namespace
}  // namespace swarmelapi
