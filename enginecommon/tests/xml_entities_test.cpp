/*
 * Runs each pair through decoding and back through encoding, then checks that unknown or
 * unfinished entities pass through unchanged.
 */
#include "enginecommon/xml_entities.h"

#include <gtest/gtest.h>

TEST(XmlEntities, DecodeAndEncode) {
  struct Case {
    std::string_view encoded;
    std::string_view decoded;
  };
  const Case cases[] = {
      {"a &amp; b", "a & b"},
      {"&quot;&apos;&lt;&gt;", "\"'<>"},
      {"&amp;amp;", "&amp;"},  // decoded once
  };
  for (const Case& c : cases) {
    // The leading "x" shows that decoding appends to out and does not replace what it holds.
    std::string out = "x";
    decode_xml_entities(c.encoded, out);
    EXPECT_EQ(out, "x" + std::string(c.decoded)) << c.encoded;
    std::string back;
    encode_xml_entities(c.decoded, back);
    EXPECT_EQ(back, c.encoded) << c.decoded;
  }
  // Anything else after an ampersand stays as written.
  for (std::string_view kept : {"&#38;", "&amp", "&nbsp;", "&", "a&b"}) {
    std::string out;
    decode_xml_entities(kept, out);
    EXPECT_EQ(out, kept);
  }
}
