/*
 * Pins down the text peerText builds for a peer and the LAN address it reports beside it. One test
 * passes address blocks in directly; the other stores a block through the vnet library and lets
 * peerText find it by node number, which works between vnet_startup and vnet_cleanup.
 */
#include "swarmelsrv/transfer/peer_text.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "swarmelconn/vnet.h"

namespace swarmelsrv {
namespace {

swarmelconn::AddressBlock block(const char* a1, const char* a2) {
  swarmelconn::AddressBlock b;
  b.address1 = inet_addr(a1);
  b.address2 = inet_addr(a2);
  b.address3 = inet_addr("8.8.8.8");
  b.word1 = 1;
  b.word2 = 9927;
  b.word3 = 3;
  b.word4 = 4;
  return b;
}

TEST(PeerText, NumberAndLanAddressFollowTheRules) {
  // The number before the @ is extra for 5 and 12345677, but the node for 0 and 12345678:
  // 0x0123456789ABCDEF prints as 81985529216486895.
  struct Case {
    uint32_t extra;
    const char* a1;
    const char* a2;
    const char* text;
    const char* lan;  // nullptr: 0
  } cases[] = {
      {0, "192.168.1.9", "192.168.1.9", "81985529216486895@192.168.1.9:9927", "192.168.1.9"},
      {12345677, "1.1.1.1", "1.1.1.1", "12345677@1.1.1.1:9927", "1.1.1.1"},
      {12345678, "1.1.1.1", "1.1.1.1", "81985529216486895@1.1.1.1:9927", "1.1.1.1"},
      {5, "10.1.2.3", "2.2.2.2", "5@2.2.2.2:9927:4->10.1.2.3:1:3->8.8.8.8", "10.1.2.3"},
      {0, "172.31.0.1", "2.2.2.2", "81985529216486895@2.2.2.2:9927:4->172.31.0.1:1:3->8.8.8.8", "172.31.0.1"},
      {0, "172.32.0.1", "2.2.2.2", "81985529216486895@2.2.2.2:9927:4->172.32.0.1:1:3->8.8.8.8", nullptr},
      {0, "127.0.0.1", "2.2.2.2", "81985529216486895@2.2.2.2:9927:4->127.0.0.1:1:3->8.8.8.8", "127.0.0.1"},
      {0, "127.0.0.2", "2.2.2.2", "81985529216486895@2.2.2.2:9927:4->127.0.0.2:1:3->8.8.8.8", nullptr},
  };
  for (const auto& c : cases) {
    // Starts at a nonzero value so that the nullptr cases prove peerText writes 0 rather than
    // leaving the output alone.
    uint32_t lan = 99;
    EXPECT_EQ(peerText(0x0123456789ABCDEFull, c.extra, block(c.a1, c.a2), &lan), c.text);
    EXPECT_EQ(lan, c.lan ? inet_addr(c.lan) : 0u) << c.text;
  }
}

TEST(PeerText, ReadsTheBlockFromTheConnectionLibrary) {
  ASSERT_EQ(vnet_startup("/nonexistent/vnet.ini"), 0u);
  swarmelconn::BuddyItemEx item;
  item.node = 0x5566;
  item.block = block("127.0.0.1", "127.0.0.1");
  vnet_set_peerinfo(&item);
  EXPECT_EQ(peerText(0x5566, 0), "21862@127.0.0.1:9927");
  // A node that was never stored still gives text, with a zero address and port.
  EXPECT_EQ(peerText(0x5567, 0), "21863@0.0.0.0:0");
  vnet_cleanup();
}

}  // namespace
}  // namespace swarmelsrv
