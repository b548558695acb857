/*
 * Checks how catalogue XML turns into game records in a map keyed by game id. A parse ends in one
 * of three ways: 0 for a document read to its end, kSaxStop for a stop on purpose, which does not
 * count as failed, and kCatalogXmlError with a text. In the last two the games whose end tag was
 * reached stay in the map. Most tests are tables that feed one document per case and compare the
 * result. The last one runs the same documents through the stream entry in pieces of many sizes
 * and expects what the whole text gave.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <ostream>

#include "kestrix/catalogue/sync/catalog_xml_reader.h"
#include "kestrix/catalogue/sync/category_id_table.h"
#include "kestrix/catalogue/sync/pl_xml_parse.h"
#include "platform/sync.h"
#include "platform/text.h"

// Cases name only the fields they expect to be set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kestrix {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of CatalogGame. A field that takes part in the comparison but is missing here would make a
// failure print two records that look alike.
void PrintTo(const CatalogGame& g, std::ostream* os) {
  auto t = [](const std::u16string& s) { return "\"" + platform::utf16ToUtf8(s) + "\""; };
  *os << "{gid " << g.gid << ", aid " << g.aid << ", cat " << t(g.gcategory) << ", name "
      << t(g.gname) << ", alias " << t(g.galias) << ", run " << t(g.grungame) << ", path "
      << t(g.gpath) << ", size " << g.gsize << ", progress " << t(g.gprogress) << ", date "
      << g.idcdate << ", memo " << t(g.gmemo) << ", idcdelete " << g.idcdelete << ", ver "
      << g.idcver << ", click " << g.idcclick << ", allowdel " << g.allowdel << ", config "
      << t(g.gconfig) << ", torrent " << t(g.torrent) << ", uptime " << g.idcuptime
      << ", deletetype " << g.deletetype << "}";
}

namespace {

// Takes the expected id from the same table as the reader, so these cases check the letter lookup
// and not the ids. The case for p spells its id out.
std::u16string cat(char c) { return std::u16string(categoryIdForLetter(c)); }

// Sizes are divided by 1024: 2097152 gives 2048, 1048575 gives 1023 and -1 gives 0. 5000000000000
// gives 4882812500, of which the 32-bit field keeps 587845204. Numbers outside the signed 32-bit
// range are clamped, so -3000000000 becomes -2147483648, stored as gid 0x80000000. Texts are cut
// to 63, 259 or 1023 units. With 62 letters and a surrogate pair, only half of the pair would fit
// into 63 units, so the pair is dropped.
TEST(CatalogXml, GameRecordsFollowTheAttributeTable) {
  struct Case {
    const char* what;
    std::string xml;  // the inside of one doc element; the game read has gid key `gid`
    // Fields that a case does not name keep their default and are compared as well, so an
    // attribute landing in the wrong field makes the case fail.
    CatalogGame expected;
  } cases[] = {
      {"id only", R"(<game I="12"/>)", {.gid = 12}},
      {"the xml prefix needs no declaration", R"(<game I="12" xml:lang="zh"/>)", {.gid = 12}},
      {"every field",
       R"(<game I="7" A="-3" P="c" D="0" S="seed-1-2" V="9">
            <info N="星际" A="alias" E="run.exe" P="网络游戏\star" S="2097152" C="55" D="1600000000"
                  M="memo" T="x" F="y" W="z"/>
            <prop D="1" F="50%" S="cfg" H="h" L="l"/>
            <down T="" U="1700000000" V="4" D="d" F="f" M="m"/>
            <download T="ignored" U="1" V="2"/>
            <unknown N="not a name"/>
          </game>)",
       {.gid = 7, .aid = -3, .gcategory = cat('c'), .gname = u"星际", .galias = u"alias",
        .grungame = u"run.exe", .gpath = u"网络游戏\\star", .gsize = 2048, .gprogress = u"50%",
        .idcdate = 1600000000, .gmemo = u"memo", .idcver = 4, .idcclick = 55,
        .gconfig = u"cfg", .torrent = u"seed-1-2", .idcuptime = 1700000000}},
      {"category letter in upper case", R"(<game I="1" P="Bx"/>)", {.gid = 1, .gcategory = cat('b')}},
      {"category row p keeps its G", R"(<game I="1" P="p"/>)",
       {.gid = 1, .gcategory = u"{G6D14FF3-2EBC-4750-91C7-77C0284B090B}"}},
      {"category past q", R"(<game I="1" P="r"/>)", {.gid = 1}},
      {"empty category", R"(<game I="1" P=""/>)", {.gid = 1}},
      {"names by first letter, later wins", R"(<game I="1"><info Name="a" note="b"/></game>)",
       {.gid = 1, .gname = u"b"}},
      {"size rounds toward zero", R"(<game I="1"><info S="1048575"/></game>)", {.gid = 1, .gsize = 1023}},
      {"negative size", R"(<game I="1"><info S="-1"/></game>)", {.gid = 1}},
      {"size read as 64 bits", R"(<game I="1"><info S="5000000000000"/></game>)",
       {.gid = 1, .gsize = static_cast<uint32_t>(5000000000000 / 1024)}},
      {"withdrawn and deleted", R"(<game I="1" D="2"/>)", {.gid = 1, .idcdelete = 1, .deletetype = 2}},
      {"prop D 0 allows deletion", R"(<game I="1"><prop D="0"/></game>)", {.gid = 1, .allowdel = 1}},
      {"prop D 7 forbids it", R"(<game I="1"><prop D="7"/></game>)", {.gid = 1}},
      {"down T replaces game S", R"(<game I="1" S="old"><down T="new"/></game>)",
       {.gid = 1, .torrent = u"new"}},
      {"upper-case element and attribute names", R"(<GAME i="1"><INFO n="x"/></GAME>)",
       {.gid = 1, .gname = u"x"}},
      {"number with blanks, sign and tail", R"(<game I=" +12abc"/>)", {.gid = 12}},
      {"number saturates high", R"(<game I="1" A="3000000000"/>)", {.gid = 1, .aid = 2147483647}},
      {"number saturates low", R"(<game I="-3000000000"/>)", {.gid = 0x80000000u}},
      {"no number", R"(<game I="1" A="abc"/>)", {.gid = 1}},
      {"texts cut to the field width",
       R"(<game I="1" S=")" + std::string(2000, 't') + R"("><info N=")" + std::string(100, 'n') +
           R"(" M=")" + std::string(300, 'm') + R"("/></game>)",
       {.gid = 1, .gname = std::u16string(63, u'n'), .gmemo = std::u16string(259, u'm'),
        .torrent = std::u16string(1023, u't')}},
      {"a cut never splits a surrogate pair",
       R"(<game I="1"><info N=")" + std::string(62, 'n') + "\xF0\x9F\x8E\xAE" + R"("/></game>)",
       {.gid = 1, .gname = std::u16string(62, u'n')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogueMap map;
    auto r = parseCatalogueXml("<doc V=\"3\">" + c.xml + "</doc>", map);
    EXPECT_EQ(r.hr, 0) << r.error;
    // Asserted because the next lines dereference begin, which an empty map does not allow.
    ASSERT_EQ(map.size(), 1u);
    // The map key and the gid inside the record must agree, also for the clamped negative id.
    EXPECT_EQ(map.begin()->first, c.expected.gid);
    EXPECT_EQ(map.begin()->second, c.expected);
  }
}

// Deviations that the reader accepts. The declared gb2312 is ignored and the bytes are taken as
// UTF-8. The NUL case passes its length, 51, because a plain literal would end at the first NUL:
// 43 bytes of document, the NUL, six of junk and the literal's own terminator. In the U+FFFD case
// the b is written as \x62, since a plain b after \xFF would be read as part of the hex escape.
TEST(CatalogXml, DocumentFormsThatStillRead) {
  struct Case {
    const char* what;
    std::string document;
    std::u16string name;  // gname of game 5
  } cases[] = {
      {"prefixed namespace",
       R"(<x:doc xmlns:x="urn:catalogue" x:V="2"><x:game x:I="5"><x:info x:N="ns"/></x:game></x:doc>)",
       u"ns"},
      {"default namespace", R"(<doc xmlns="urn:catalogue"><game I="5"><info N="dflt"/></game></doc>)",
       u"dflt"},
      {"declared gb2312, read as UTF-8",
       "<?xml version=\"1.0\" encoding=\"gb2312\"?><doc><game I=\"5\"><info N=\"游戏\"/></game></doc>",
       u"游戏"},
      {"invalid UTF-8 becomes U+FFFD", "<doc><game I=\"5\"><info N=\"a\xFF\x62\"/></game></doc>",
       u"a\uFFFDb"},
      {"read up to the first NUL", std::string("<doc><game I=\"5\"><info N=\"n\"/></game></doc>\0<<junk", 51),
       u"n"},
      {"doc without V goes on", R"(<doc T="x"><game I="5"><info N="v"/></game></doc>)", u"v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogueMap map;
    auto r = parseCatalogueXml(c.document, map);
    EXPECT_EQ(r.hr, 0) << r.error;
    // Checked first because indexing the map below would insert an empty game 5.
    ASSERT_EQ(map.count(5), 1u);
    EXPECT_EQ(map[5].gname, c.name);
  }
}

TEST(CatalogXml, LaterGameWithTheSameIdReplacesTheEarlier) {
  CatalogueMap map;
  auto r = parseCatalogueXml(
      R"(<doc><game I="4" A="1"><info N="first"/></game><game I="4"><info N="second"/></game></doc>)", map);
  EXPECT_EQ(r.hr, 0);
  ASSERT_EQ(map.size(), 1u);
  // The aid of 1 from the first game is gone: the later record replaces the earlier one whole and
  // is not merged into it.
  EXPECT_EQ(map[4], (CatalogGame{.gid = 4, .gname = u"second"}));
}

TEST(CatalogXml, NestedGameElementsShareOneRecordBuffer) {
  // The inner game resets the record; what follows it still lands in that record, which the
  // outer end stores again under the inner id.
  CatalogueMap map;
  auto r = parseCatalogueXml(
      R"(<doc><game I="1" A="5"><game I="2" A="6"><info A="in"/></game><info N="x"/></game></doc>)", map);
  EXPECT_EQ(r.hr, 0);
  ASSERT_EQ(map.size(), 1u);
  // Id 1 and aid 5 of the outer game are lost in the reset, so the map holds a single entry
  // although two end tags were reached.
  EXPECT_EQ(map[2], (CatalogGame{.gid = 2, .aid = 6, .gname = u"x", .galias = u"in"}));
}

// A doc V that is 0 or no number ends the reading before the first game, and so does an exit set
// from the start. These are orderly ends: failed is false and finished games are kept.
TEST(CatalogXml, StopsOnPurposeAreSuccessAndKeepWhatWasRead) {
  const std::string games = R"(<game I="1"/><game I="2"><info N="two"/></game><game I="3"/>)";
  struct Case {
    const char* what;
    std::string document;
    int elementsBeforeExit;  // -1: never
    size_t stored;
  } cases[] = {
      {"doc V 0", R"(<doc V="0">)" + games + "</doc>", -1, 0},
      {"doc V not a number", R"(<doc V="new">)" + games + "</doc>", -1, 0},
      {"exit already set", "<doc>" + games + "</doc>", 0, 0},
      // doc, game 1, game 2 pass; the exit is seen at game 2's info: game 2 is not stored.
      {"exit during the parse", "<doc>" + games + "</doc>", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Manual reset keeps the event set, so once the exit is seen each later probe reports it too.
    auto exitEvent = std::make_shared<platform::Event>(platform::EventReset::Manual);
    int elements = 0;
    auto probe = [&] {
      // The counter is compared before it is raised, so 3 lets three elements pass and sets the
      // exit at the fourth. With -1 the first condition fails and the event stays unset.
      if (c.elementsBeforeExit >= 0 && elements++ == c.elementsBeforeExit) exitEvent->set();
      return exitEvent->isSet();
    };
    CatalogueMap map;
    auto r = parseCatalogueXml(c.document, map, probe);
    EXPECT_EQ(r.hr, kSaxStop) << r.error;
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(map.size(), c.stored);
    EXPECT_EQ(map.count(2), 0u);
  }
}

// A game counts only when its end tag has been read. In both cut documents game 1 is complete and
// game 2 is not, so one is stored. An empty document is an error too, not an empty catalogue.
TEST(CatalogXml, MalformedDocumentFailsAndKeepsTheGamesBefore) {
  struct Case {
    const char* what;
    std::string document;
    size_t stored;
  } cases[] = {
      {"broken mid-document", R"(<doc><game I="1"/><game I="2"><info N="x"</game></doc>)", 1},
      {"cut inside a game", R"(<doc><game I="1"/><game I="2"><info N="x"/>)", 1},
      {"empty", "", 0},
      {"unbound prefix", R"(<doc><y:game I="1"/></doc>)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogueMap map;
    auto r = parseCatalogueXml(c.document, map);
    EXPECT_EQ(r.hr, kCatalogXmlError);
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(map.size(), c.stored);
  }
}

// Wraps inner in depth elements named a; with depth 0 it returns inner unchanged.
std::string nested(size_t depth, const std::string& inner = "") {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += "<a>";
    close.insert(0, "</a>");
  }
  return open + inner + close;
}

// The limit counts open elements: doc, 253 wrappers, game and info make 256 and still read, one
// wrapper more makes 257. The refusal then comes at info, before game 7 has ended, so the map
// stays empty.
TEST(CatalogXml, NestingIsBoundedAndTheRefusalNamesItsLine) {
  const std::string game = R"(<game I="7"><info N="deep"/></game>)";
  std::string unclosed = "<doc>\n<x/>\n";
  // Adds 1048576 tags that are never closed, so the reader has to refuse at the depth limit and
  // not at the end of the text.
  for (int i = 0; i < (1 << 20); ++i) unclosed += "<a>";
  struct Case {
    const char* what;
    std::string document;
    bool refused;
    const char* where;
  } cases[] = {
      // doc + the wrappers + game + info
      {"at the limit", "<doc>" + nested(kMaxCatalogueXmlDepth - 3, game) + "</doc>", false, ""},
      {"one level more", "<doc>\n\n" + nested(kMaxCatalogueXmlDepth - 2, game) + "</doc>", true, "(line 3, column "},
      {"a megabyte of opening tags", unclosed, true, "(line 3, column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogueMap map;
    auto r = parseCatalogueXml(c.document, map);
    if (!c.refused) {
      EXPECT_EQ(r.hr, 0) << r.error;
      EXPECT_EQ(map.count(7), 1u);
      continue;
    }
    EXPECT_EQ(r.hr, kCatalogXmlError);
    EXPECT_NE(r.error.find("nested deeper than 256 levels"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.where), std::string::npos) << r.error;
    EXPECT_TRUE(map.empty());
  }
}

// An exception from the handler's work must come back as a parse error and not leave the parser.
// The games finished before it stay in the map, as with other errors.
TEST(CatalogXml, RunningOutOfMemoryIsAParseError) {
  // The exit probe runs inside the handler at every element: an allocation failing there
  // stands for one failing anywhere in the handler's work.
  const std::string document = R"(<doc><game I="1"/><game I="2"/><game I="3"/></doc>)";
  for (int failAt : {1, 3, 4}) {
    SCOPED_TRACE(failAt);
    int elements = 0;
    auto probe = [&] {
      // The probe is called first for doc and then for the games, so failing at call 3 means at
      // game 2, with one game ended. Call 4 leaves two and call 1 none.
      if (++elements == failAt) throw std::bad_alloc();
      return false;
    };
    CatalogueMap map;
    // Declared outside the macro, because a variable declared in its statement would be gone
    // before the checks below.
    CatalogParseResult r;
    EXPECT_NO_THROW(r = parseCatalogueXml(document, map, probe));
    EXPECT_EQ(r.hr, kCatalogXmlError);
    EXPECT_NE(r.error.find("out of memory"), std::string::npos) << r.error;
    EXPECT_EQ(map.size(), size_t(failAt > 2 ? failAt - 2 : 0));  // the games ended before
  }
}

TEST(CatalogXml, StreamReadsWhatTheWholeTextReads) {
  // Game 1 holds valid three-byte and four-byte characters. Game 2 holds a stray byte, a
  // three-byte character cut after two and a four-byte one cut after two, so broken sequences meet
  // the piece borders as well.
  const std::string games = "<game I=\"1\"><info N=\"\xE6\xB8\xB8\xE6\x88\x8F\xF0\x9F\x8E\xAE\"/></game>"
                            "<game I=\"2\"><info N=\"a\xFF\xE6\xB8\x62\xF0\x9F\"/></game>";
  // One document for each kind of ending: complete, ended by a NUL, cut short, stopped by V 0,
  // refused for depth, and empty.
  const std::string documents[] = {
      "<doc V=\"2\">" + games + "</doc>",
      "<doc>" + games + "</doc>" + std::string(1, '\0') + "<<junk",
      "<doc>" + games + "<game I=\"3\">",  // cut short: fails after two games
      "<doc V=\"0\">" + games + "</doc>",
      "<doc>" + nested(300) + "</doc>",
      "",
  };
  for (const std::string& document : documents) {
    CatalogueMap whole;
    const CatalogParseResult expected = parseCatalogueXml(document, whole);
    // Every piece size cuts the multi-byte characters, valid and broken, somewhere else.
    for (size_t step : {1, 2, 3, 5, 7, 4096}) {
      SCOPED_TRACE(testing::Message() << document.substr(0, 12) << " step " << step);
      size_t pos = 0;
      // The reader's contract: fill at most capacity bytes and return their number. Once pos
      // reaches the end it returns 0, which marks the end of the document.
      auto read = [&](char* buffer, size_t capacity) -> ptrdiff_t {
        const size_t n = std::min({step, capacity, document.size() - pos});
        document.copy(buffer, n, pos);
        pos += n;
        return ptrdiff_t(n);
      };
      CatalogueMap streamed;
      const CatalogParseResult r = parseCatalogueXmlStream(read, streamed);
      EXPECT_EQ(r.hr, expected.hr);
      // The error text is set exactly when the parse failed, so a stop on purpose carries none.
      EXPECT_EQ(r.failed(), !r.error.empty());
      EXPECT_EQ(streamed, whole);
    }
  }
  CatalogueMap map;
  // A negative return means that the source failed. That must give an error of its own and not
  // pass for the end of the document.
  const auto r = parseCatalogueXmlStream([](char*, size_t) -> ptrdiff_t { return -1; }, map);
  EXPECT_EQ(r.hr, kCatalogXmlError);
  EXPECT_EQ(r.error, "the document could not be read");
}

}  // namespace
}  // namespace kestrix
