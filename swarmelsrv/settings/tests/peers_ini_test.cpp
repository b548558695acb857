/*
 * Tests of the ini reader, first from a text in memory and then from files on disk. The first test
 * parses one text that mixes line endings, comments and malformed lines, then looks values up by
 * section and key. The second loads a missing, a UTF-16 and an empty file into the same object, so
 * its steps depend on their order.
 */
#include "swarmelsrv/settings/peers_ini.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/test_dir.h"

namespace swarmelsrv {
namespace {

TEST(PeersIni, ReadsLinesSectionsAndKeys) {
  PeersIni ini;
  ini.parse(
      "stray=1\r\n"
      "; a comment\r\n"
      "  # another\r\n"
      "[Peers]\r\n"
      "  1001 = 10.0.0.5:9000 ; office\r\n"
      "1002=10.0.0.6#x\r\n"
      "[conntypes]\n"
      "maxconnecting= -8k\n"
      "no equals sign\n"
      "empty=\n"
      "[PEERS]\r"
      "1001=10.0.0.7\r"
      "[interval\n"
      "time=60\n");
  EXPECT_FALSE(ini.value("conntypes", "stray"));
  // Peers, conntypes and interval: [PEERS] continues [Peers], and the key before the first header
  // opens no section.
  EXPECT_EQ(ini.sections().size(), 3u);
  EXPECT_EQ(ini.value("peers", "1001"), "10.0.0.7");  // repeated section continues, last key wins
  EXPECT_EQ(ini.value("peers", "1002"), "10.0.0.6");
  EXPECT_EQ(ini.value("Conntypes", "MAXCONNECTING"), "-8k");
  // The number ends at the first character that is not a digit, so the suffix k does not scale it.
  EXPECT_EQ(ini.number("conntypes", "maxconnecting", 4), -8);
  EXPECT_EQ(ini.value("conntypes", "empty"), "");
  // A key that is present but empty reads as 0; the default is for absent keys.
  EXPECT_EQ(ini.number("conntypes", "empty", 4), 0);
  EXPECT_FALSE(ini.value("conntypes", "no equals sign"));
  EXPECT_EQ(ini.number("interval", "time", 0), 60);  // a section without ']' runs to the line end
  EXPECT_EQ(ini.number("account", "nid", 7), 7);
  EXPECT_EQ(ini.number("conntypes", "udp", 1), 1);
  ASSERT_NE(ini.section("peers"), nullptr);
  EXPECT_EQ(ini.section("peers")->size(), 2u);
}

TEST(PeersIni, LoadDecodesAndMissingGivesDefaults) {
  platform_test::TestDir dir;
  PeersIni ini;
  EXPECT_EQ(ini.load(dir.file("peers.ini")), 2u);
  EXPECT_TRUE(ini.sections().empty());

  const std::u16string text = u"[conntypes]\r\nmulticonns=3\r\n";
  std::string utf16le = "\xFF\xFE";
  for (char16_t c : text) {
    utf16le += static_cast<char>(c & 0xFF);
    utf16le += static_cast<char>(c >> 8);
  }
  platform_test::writeFile(dir.file("peers.ini"), utf16le);
  EXPECT_EQ(ini.load(dir.file("peers.ini")), 0u);
  EXPECT_EQ(ini.number("conntypes", "multiconns", 1), 3);

  platform_test::writeFile(dir.file("peers.ini"), "");
  // An empty file is an error too, and the section left by the previous load must be gone
  // afterwards.
  EXPECT_EQ(ini.load(dir.file("peers.ini")), 4306u);
  EXPECT_TRUE(ini.sections().empty());
}

}  // namespace
}  // namespace swarmelsrv
