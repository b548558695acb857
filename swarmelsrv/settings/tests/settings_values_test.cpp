/*
 * Table-driven tests of the helpers that turn setting texts into numbers and IPv4 addresses and
 * that order names. Each row goes through one helper, and the text is streamed into the checks so
 * that a failure names its row.
 */
#include "swarmelsrv/settings/settings_values.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace swarmelsrv {
namespace {

TEST(SettingsValues, ParseNumber) {
  const struct {
    const char* text;
    int64_t value;
    size_t end;
  } cases[] = {
      {" \t-12x", -12, 5}, {"+7", 7, 2}, {"x", 0, 0}, {"", 0, 0}, {"\x01" "5", 0, 0},  // only 9..32 skipped
      {"  ", 0, 2}, {"18446744073709551615", -1, 20},                                  // wraps
  };
  for (const auto& c : cases) {
    // No row expects 99, so a call that leaves the end position unwritten fails the check below.
    size_t end = 99;
    EXPECT_EQ(parse_number(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

TEST(SettingsValues, ParseIpv4) {
  // Each octet keeps its low 8 bits: in the third row 256 becomes 0 and -1 becomes 255.
  const struct {
    const char* text;
    uint32_t port;
    const char* address;
  } cases[] = {
      {"10.0.0.5:9000", 9000, "10.0.0.5"},
      {"10.0.0.5", 0, "10.0.0.5"},
      {"256.1.-1.3", 0, "0.1.255.3"},
      {" 1. +2.3.4 :80", 0, "1.2.3.4"},  // a blank before ':' ends the address
      {"1.2.3.4:70000", 70000, "1.2.3.4"},
      {"1.2.3.4:-1", 0xFFFFFFFF, "1.2.3.4"},
      {"1.2.3", kBadAddress, nullptr},
      {"1.2.3:4", kBadAddress, nullptr},
  };
  for (const auto& c : cases) {
    sockaddr_in sa{};
    EXPECT_EQ(parse_ipv4(c.text, &sa), c.port) << c.text;
    // Rows without an address are the rejected texts, for which only the return value is checked.
    if (!c.address) continue;
    char buf[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf), c.address) << c.text;
    EXPECT_EQ(sa.sin_family, AF_INET);
    // The result carries the port in 32 bits but the socket address keeps 16, so 70000 is stored
    // as 4464.
    EXPECT_EQ(ntohs(sa.sin_port), static_cast<uint16_t>(c.port)) << c.text;
  }
}

TEST(SettingsValues, CompareNamesFoldsOnlyAsciiAndComparesSigned) {
  const struct {
    std::string a, b;
    int result;
  } cases[] = {
      {"peers", "PEERS", 0}, {"a", "b", -1}, {"B", "a", 1},
      {"Z", "_", 1},           // folded: 'z' > '_' although 'Z' < '_'
      {"\x80", "a", -1},       // signed: 0x80 sorts before ASCII
      {"ab", "ab\x80", 1},     // and before the terminator
      {"ab", "abc", -1}, {"", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_names(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace swarmelsrv
