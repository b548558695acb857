// Handshake records, the address text and the [NET] settings.
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "swarmelconn/address_text.h"
#include "swarmelconn/config.h"
#include "swarmelconn/handshake.h"

namespace swarmelconn {
namespace {

// Checks the pure parsing and formatting helpers on fixed input, without an Instance. Handshake
// records are encoded, decoded back, then damaged one field at a time, so a refusal can be pinned
// to the damaged field. The settings test goes through a temporary file that it rewrites for each
// case, and it reuses one Config object so that values left over from an earlier load would show.
TEST(Handshake, HelloRoundTripsAndRefusesEveryForeignForm) {
  uint8_t good[kHelloBytes];
  encodeHello(Hello{23107, 0xFFFFFFFFFFFFull, 5}, good);
  Hello h;
  ASSERT_TRUE(decodeHello(good, sizeof good, h));
  EXPECT_EQ(h.virtualPort, 23107);
  EXPECT_EQ(h.node, 0xFFFFFFFFFFFFull);
  EXPECT_EQ(h.kind, 5u);

  struct Bad {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"magic", 0, 'X'}, {"version", 4, 2}, {"node above 48 bits", 14, 1},
      {"kind 0", 16, 0}, {"kind 6", 16, 6}, {"stray flag bits", 17, 1},
  };
  for (const auto& c : cases) {
    uint8_t b[kHelloBytes];
    std::copy(good, good + sizeof good, b);
    b[c.offset] = c.value;
    EXPECT_FALSE(decodeHello(b, sizeof b, h)) << c.what;
  }
  EXPECT_FALSE(decodeHello(good, sizeof good - 1, h));
}

TEST(Handshake, AnswerKnowsThreeStatuses) {
  uint8_t b[kAnswerBytes];
  AnswerStatus s;
  for (auto status : {AnswerStatus::kOk, AnswerStatus::kRefused, AnswerStatus::kNoListener}) {
    // After the loop, b still holds a valid record, so the status 3 written to byte 4 is the sole
    // reason for the refusal that follows.
    encodeAnswer(status, b);
    ASSERT_TRUE(decodeAnswer(b, sizeof b, s));
    EXPECT_EQ(s, status);
  }
  b[4] = 3;
  EXPECT_FALSE(decodeAnswer(b, sizeof b, s));
  // Encoding again restores the valid status, which leaves the flipped byte 3 as the single fault.
  encodeAnswer(AnswerStatus::kOk, b);
  b[3] ^= 1;
  EXPECT_FALSE(decodeAnswer(b, sizeof b, s));
}

TEST(AddressText, ShortFormWhenBothAddressesAgreeElseTheChain) {
  AddressBlock b;
  b.address1 = b.address2 = inet_addr("192.168.1.5");
  b.word2 = 9927;
  EXPECT_EQ(addressBlockText(b), "192.168.1.5:9927");
  b.address1 = inet_addr("10.0.0.7");
  b.address3 = inet_addr("1.2.3.4");
  b.word1 = 11;
  b.word3 = 33;
  // Every field now has its own value, so swapped fields would show: address2:word2:word4, then
  // address1:word1:word3, then address3.
  b.word4 = 44;
  EXPECT_EQ(addressBlockText(b), "192.168.1.5:9927:44->10.0.0.7:11:33->1.2.3.4");
}

TEST(Config, ReadsNetSectionAndRefusesInvalidValues) {
  char path[] = "/tmp/vnetiniXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The temporary stream is closed at the end of the statement, so the text is on file before
  // loadConfig opens it.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  Config c;

  // Lower-case section and key names are deliberate: names must match regardless of case.
  write("[net]\nlocal_port=19927\nBIND_ADDR=127.0.0.2\nADVERTISE_ADDR=127.0.0.3\nCONNECT_TIMEOUT_MS=250\n"
        "FORCE_KIND=4\n");
  EXPECT_EQ(loadConfig(path, c), 0u);
  EXPECT_EQ(c.localPort, 19927);
  EXPECT_EQ(c.bindAddress, inet_addr("127.0.0.2"));
  EXPECT_EQ(c.advertiseAddress, inet_addr("127.0.0.3"));
  EXPECT_EQ(c.connectTimeoutMs, 250u);
  EXPECT_EQ(c.forceKind, 4u);

  for (const char* bad : {"LOCAL_PORT=70000", "LOCAL_PORT=0", "BIND_ADDR=localhost", "ADVERTISE_ADDR=1.2.3",
                          "FORCE_KIND=6", "CONNECT_TIMEOUT_MS=0"}) {
    write(std::string("[NET]\n") + bad + "\n");
    EXPECT_EQ(loadConfig(path, c), 87u) << bad;
    // c held 19927 and kind 4 from the good load, so 9927 and 0 prove that a refused file puts the
    // defaults back.
    EXPECT_EQ(c.localPort, 9927) << bad;
    EXPECT_EQ(c.forceKind, 0u) << bad;
  }
  std::remove(path);
  EXPECT_EQ(loadConfig(path, c), 0u);  // missing file: defaults
  EXPECT_EQ(c.connectTimeoutMs, 5000u);
}

}  // namespace
}  // namespace swarmelconn
