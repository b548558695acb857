/*
 * Pins the conversion rules and the code that applies them to tracker lists, peers.ini values and
 * facts read from the host. Most tests feed small texts or files through a parser and compare the
 * resulting values; the table tests carry a label per row that is printed on failure. Tracker
 * inputs are built as binary records, encoded in Base64 and wrapped in a settings document, so
 * they take the same path from XML to list. Host tests write into a temporary directory instead of
 * reading the real system files.
 */
#include "swarmelsrv/engine/settings_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "enginecommon/crc32c.h"
#include "platform/ini.h"
#include "platform/little_endian.h"
#include "platform/tests/test_dir.h"
#include "swarmelsrv/engine/host_facts.h"
#include "swarmelsrv/engine/peers_settings.h"
#include "swarmelsrv/engine/tracker_settings.h"
#include "swarmelsrv/engine/tests/tracker_record.h"

namespace swarmelsrv {
namespace {

// Rows sit on or just past the limits. Three rows fold two results into one number: the 998 / 999
// edge divides each result by its own unit (998 + 999), the local_limits row gives 0 x 10 + 2 = 2,
// and the port row adds two fallbacks, 7 + 7 = 14.
TEST(SettingsRules, ValuesTakeTheirDefaultsClampsAndConversions) {
  struct Row {
    const char* what;
    uint32_t got, want;
  } rows[] = {
      {"bandwidth 10 (MiB/s)", convert_bandwidth(10), 10485760},
      {"bandwidth 2048 (KiB/s)", convert_bandwidth(2048), 2097152},
      {"bandwidth 2000000 (B/s)", convert_bandwidth(2000000), 2000000},
      {"bandwidth 2000000000: none", convert_bandwidth(2000000000), 0},
      {"bandwidth 998 / 999 edge", convert_bandwidth(998) / 1048576 + convert_bandwidth(999) / 1024, 998 + 999},
      {"bandwidth 1022976 is bytes", convert_bandwidth(1022976), 1022976},
      {"bandwidth -5: none", convert_bandwidth(-5), 0},
      {"download connections 0", download_connections(0), 1},
      {"download connections 1000", download_connections(1000), 256},
      {"upload connections 10, normal node", upload_connections(10, false), 64},
      {"upload connections 10, server node", upload_connections(10, true), 1234},
      {"upload connections 9999, server node", upload_connections(9999, true), 4321},
      {"maxconnecting 0", max_connecting(0), 1},
      {"maxconnecting 100", max_connecting(100), 32},
      {"interval 54: no override", interval_override_ms(54, 512), 0},
      {"interval 60", interval_override_ms(60, 512), 30720},
      {"interval 421: no override", interval_override_ms(421, 512), 0},
      {"local_limits 7, normal node", limit_mode(7, false), 3},
      {"local_limits 7, server node", limit_mode(7, true), 2},
      {"local_limits 0 / 2 stay", limit_mode(0, true) * 10 + limit_mode(2, false), 2},
      {"connections_per_node 3, multiconns 3", connections_per_node(3, 3), 3},
      {"connections_per_node 3, multiconns missing (1)", connections_per_node(3, 1), 1},
      {"connections_per_node 0, multiconns 0", connections_per_node(0, 0), 1},
      {"tracker port 0", tracker_default_port(0, 28788), 28788},
      {"tracker port 65535", tracker_default_port(65535, 28788), 28788},
      {"tracker port -1 / 70000", tracker_default_port(-1, 7) + tracker_default_port(70000, 7), 14},
      {"tracker port 1000", tracker_default_port(1000, 28788), 1000},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_TRUE(is_server_node("yes"));
  EXPECT_TRUE(is_server_node("1"));
  // The match is case-sensitive: a capital Y makes a normal node.
  EXPECT_FALSE(is_server_node("Yes"));
  EXPECT_FALSE(is_server_node(""));
}

TEST(SettingsRules, NodeIdComesFromTheFileTime) {
  // 2026-01-01 00:00:00 UTC as a FILETIME.
  const uint64_t ft = 134116128000000000ull;
  const uint64_t id = node_id_from_filetime(ft, false);
  EXPECT_EQ(id, ((ft + 0x26EC66F62B4800ull) >> 7) & 0xFFFFFFFFFFFFull);
  // The part above 32 bits matters because the config loader treats a normal node's pid without it
  // as missing.
  EXPECT_NE(id >> 32, 0u);
  EXPECT_EQ(node_id_from_filetime(ft, true), id & 0xFFFFFFFFu);
}

// A tracker element of the settings document with one child per `settings` text.
TrackerList trackers_from(const std::vector<std::string>& settings, const std::string& ports = "") {
  // The ports text is spliced into the opening tag, so it must start with a space, as in "
  // default_udp_port=...".
  std::string xml = "<tracker" + ports + ">";
  for (const auto& s : settings) xml += "<t settings=\"" + s + "\"></t>";
  xml += "</tracker>";
  ConfigXml doc;
  EXPECT_EQ(doc.parse(xml), 0);
  TrackerList list;
  // The host given here shows up in the list only when no child yields a usable entry, which is
  // how the tests below recognise the fallback.
  build_tracker_list(doc.root(), "default.invalid", list);
  return list;
}

// The text is cut at '|': "ab" is dropped as too short, and the later piece is listed before the
// earlier one. A port of 0 or a missing one takes the default, here 28788 for TCP and the
// attribute's 5000 for UDP. Host names come out in lower case.
TEST(TrackerSettings, ThreePieceServerListGivesTwoEntries) {
  const TrackerList list =
      trackers_from({base64(tracker_record(0, 0, "Tracker.Example.NET:1000|ab|other.host:0:0"))}, " default_udp_port=\"5000\"");
  ASSERT_EQ(list.size(), 2u);
  const auto& e = list.entries();
  EXPECT_EQ(e[0].host, "other.host");
  EXPECT_EQ(e[0].tcp_port, 28788);
  EXPECT_EQ(e[0].udp_port, 5000);
  EXPECT_EQ(e[1].host, "tracker.example.net");
  EXPECT_EQ(e[1].tcp_port, 1000);
  EXPECT_EQ(e[1].udp_port, 5000);
  EXPECT_EQ(e[1].peer_list, static_cast<int16_t>(-0x44));  // A = 0 switches both flags on
  EXPECT_EQ(e[1].seed, static_cast<int16_t>(-0x55));
}

TEST(TrackerSettings, UnusableRecordsLeaveTheDefaultEntry) {
  std::string long_text = base64(tracker_record(0, 0, "a.host:1"));
  // Padded with spaces to 2,721 characters, one more than the longest text accepted.
  long_text.append(2721 - long_text.size(), ' ');  // skipped characters, but too long a text
  std::string wrong_length = tracker_record(0, 0, "b.host:1");
  // "b.host:1" with its terminator gives L = 9, so 17 bytes are expected; the added byte makes 18
  // and the record is refused.
  wrong_length.push_back('x');
  struct Row {
    const char* what;
    std::string settings;
  } rows[] = {
      {"flags 0x44 / 0x55: both off", base64(tracker_record(0x44, 0x55, "a.host:1"))},
      {"2,721 characters", long_text},
      {"length other than L + 8", base64(wrong_length)},
      {"only pieces of 2 characters", base64(tracker_record(0, 0, "ab|cd"))},
  };
  for (const Row& r : rows) {
    const TrackerList list = trackers_from({r.settings});
    ASSERT_EQ(list.size(), 1u) << r.what;
    EXPECT_EQ(list.entries()[0].host, "default.invalid") << r.what;
    EXPECT_EQ(list.entries()[0].peer_list, kDefaultTrackerFlags) << r.what;
    EXPECT_EQ(list.entries()[0].tcp_port, 28788) << r.what;
  }
  // Skipped characters inside a text of 2,720 are fine.
  std::string spaced = base64(tracker_record(0x44, 0, "a.host:1"));
  // The spaces go in after the first complete Base64 group and fill the text to exactly 2,720
  // characters, so this checks the limit from its accepted side.
  spaced.insert(4, 2720 - spaced.size(), ' ');
  TrackerList list = trackers_from({spaced});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.entries()[0].host, "a.host");
  EXPECT_EQ(list.entries()[0].peer_list, 0);  // A = 0x44: the peer-list flag off, the seed flag on
  EXPECT_EQ(list.entries()[0].seed, static_cast<int16_t>(-0x55));
  // An entry equal in host (case aside) and ports is listed once: the later child comes first.
  list = trackers_from({base64(tracker_record(0, 0, "a.host:1")), base64(tracker_record(0, 0x10, "A.HOST:1"))});
  ASSERT_EQ(list.size(), 1u);
  // Only the second child has B = 0x10, so this value proves that the later duplicate is the one
  // kept.
  EXPECT_EQ(list.entries()[0].seed, static_cast<int16_t>(0x10 - 0x55));
}

TEST(TrackerSettings, AddressPartsAreCutAtTheColons) {
  // Both start at 9 so that the first call must overwrite them: parts absent from the address are
  // set to 0, not left alone. The return value is the length of the host part, 4 for "host" and 3
  // for "h.x".
  uint32_t tcp = 9, udp = 9;
  EXPECT_EQ(parse_tracker_address("host", &tcp, &udp), 4u);
  EXPECT_EQ(tcp + udp, 0u);
  EXPECT_EQ(parse_tracker_address("h.x:80:81", &tcp, &udp), 3u);
  EXPECT_EQ(tcp, 80u);
  EXPECT_EQ(udp, 81u);
}

PeersIni ini_of(const char* text) {
  PeersIni ini;
  ini.parse(text);
  return ini;
}

TEST(PeersSettings, ValuesFixedPeersAndPriorities) {
  EngineValues v;
  // Survives only because multiconns in the text below is 3 as well; any other value would reset
  // it to 1.
  v.connections_per_node = 3;
  PeersSettings out;
  // The arguments after the ini are the own node id 77, the server flag and the interval unit, so
  // time=60 becomes 60 x 512 = 30720.
  apply_peers_ini(ini_of("[interval]\ntime=60\n[conntypes]\ntcp=0\nmaxconnecting=0\nmulticonns=3\nlocal_limits=7\n"
                         "[account]\nnid=2\nlid=9\n"
                         "[peers]\n0=10.0.0.5:9000\n77=10.0.0.6:9001\n88=255.255.255.255\n99=0.0.0.0:1\n"
                         "55=10.0.0.9:70000\n66=10.0.0.10\n281474976710733=10.0.0.7\n44=no address\n"
                         "[priorities]\n2001=5\n7=1\n"),
                  77, false, 512, v, out);
  EXPECT_EQ(v.interval_override_ms, 30720u);
  // tcp=0 switches TCP off, while the absent udp key leaves UDP on.
  EXPECT_TRUE(v.tcp_off);
  EXPECT_FALSE(v.udp_off);
  EXPECT_EQ(v.max_connecting, 1u);
  EXPECT_EQ(v.connections_per_node, 3u);
  EXPECT_EQ(v.limit_mode, 3u);
  EXPECT_EQ(v.account, 512u);
  EXPECT_EQ(v.lid, 9);
  // Skipped: node 0, the own id (also as 77 + 2^48), the broadcast and the zero address, a
  // port past 65535, a value without an address.
  EXPECT_EQ(out.fixed_peers, (std::vector<uint64_t>{66}));
  ASSERT_EQ(out.peer_records.size(), 1u);
  const auto* b = reinterpret_cast<const uint8_t*>(&out.peer_records[0]);
  EXPECT_EQ(platform::loadU16(b + 2), 88);
  EXPECT_EQ(platform::loadU32(b + 4), 48u);
  EXPECT_EQ(platform::loadU64(b + 8), 66u);
  EXPECT_EQ(platform::loadU32(b + 28), platform::loadU32(b + 32));
  EXPECT_EQ(b[28], 10);
  EXPECT_EQ(b[31], 10);
  EXPECT_EQ(platform::loadU16(b + 42), 0);
  // Sorted by id, not in the order of the text, which lists 2001 first.
  EXPECT_EQ(out.priorities, (std::vector<std::pair<uint64_t, uint32_t>>{{7, 1}, {2001, 5}}));
}

// With no [peers] section the priority line is ignored.
TEST(PeersSettings, MissingFileGivesDefaultsAndPrioritiesNeedPeers) {
  EngineValues v;
  v.connections_per_node = 3;
  PeersSettings out;
  apply_peers_ini(ini_of("[priorities]\n2001=5\n"), 1, true, 512, v, out);
  EXPECT_TRUE(out.priorities.empty());
  EXPECT_EQ(v.connections_per_node, 1u);  // multiconns missing
  EXPECT_EQ(v.limit_mode, 2u);            // server node
  // A missing key gives 4, whereas a written 0 is clamped to 1 in the test above.
  EXPECT_EQ(v.max_connecting, 4u);
  EXPECT_EQ(v.interval_override_ms, 0u);
}

// A repair sets both ports to 9927. It is triggered by a port out of range, by two ports that
// differ or by a missing file; PORT_MAPPING=0 turns the checks off, so even LOCAL_PORT=1 stays.
TEST(HostFacts, VnetIniRepairRows) {
  platform_test::TestDir dir;
  struct Row {
    const char* what;
    const char* before;  // nullptr: no file
    bool rewritten;
  } rows[] = {
      {"9000/9000 stays", "[NET]\nLOCAL_PORT=9000\nSUPERNODE=9000\nudp_range=3\n", false},
      {"LOCAL_PORT 64", "[NET]\nLOCAL_PORT=64\nSUPERNODE=64\nudp_range=3\n", true},
      {"9000/9001", "[NET]\nLOCAL_PORT=9000\nSUPERNODE=9001\nudp_range=3\n", true},
      {"65433", "[NET]\nLOCAL_PORT=65433\nSUPERNODE=65433\nudp_range=3\n", true},
      {"PORT_MAPPING=0: nothing tested", "[NET]\nPORT_MAPPING=0\nLOCAL_PORT=1\nudp_range=3\n", false},
      {"missing file", nullptr, true},
  };
  int n = 0;
  for (const Row& r : rows) {
    // Each row gets its own file, so one repair can't influence the next row.
    const std::string path = dir.path() + "/vnet" + std::to_string(n++) + ".ini";
    if (r.before) platform_test::writeFile(path, r.before);
    EXPECT_EQ(repair_vnet_ini(path), r.rewritten ? 1u : 0u) << r.what;
    if (r.rewritten) {
      EXPECT_EQ(platform::getProfileInt("NET", "LOCAL_PORT", 0, path), 9927u) << r.what;
      EXPECT_EQ(platform::getProfileInt("NET", "SUPERNODE", 0, path), 9927u) << r.what;
      if (r.before) {
        // A repair replaces the port keys but keeps the other settings of the section.
        EXPECT_EQ(platform::getProfileInt("NET", "udp_range", 0, path), 3u) << r.what;
      }
    } else {
      // An accepted file must stay identical byte for byte.
      EXPECT_EQ(platform_test::readFile(path), r.before) << r.what;
    }
  }
}

TEST(HostFacts, MachineIdAndGateways) {
  platform_test::TestDir dir;
  const std::string id = dir.path() + "/machine-id";
  platform_test::writeFile(id, "0123456789abcdef0123456789abcdef\n");
  const char with_nul[] = "0123456789abcdef0123456789abcdef";  // 33 bytes with the NUL
  // The checksum leaves out the file's newline but counts the terminating NUL. Changing either
  // would give the same host another machine id, and the config loader renews the node id when
  // that differs.
  EXPECT_EQ(machine_id(id), ~crc32c(kCrc32cStart, with_nul, sizeof with_nul));
  EXPECT_EQ(machine_id(dir.path() + "/none"), 0u);

  // Addresses are hex words in little-endian order: 0101A8C0 is the bytes C0 A8 01 01, or
  // 192.168.1.1. The rows cover a route without a gateway, a repeated gateway and the broadcast
  // address.
  std::string route = "Iface\tDestination\tGateway \tFlags\n";
  route += "eth0\t00000000\t0101A8C0\t0003\n";  // 192.168.1.1
  route += "eth0\t0001A8C0\t00000000\t0001\n";
  route += "eth1\t00000000\t0101A8C0\t0003\n";  // listed once
  route += "eth2\t00000000\tFFFFFFFF\t0003\n";
  for (int i = 0; i < 40; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "x%d\t00000000\t%02X00000A\t0003\n", i, i + 1);
    route += line;
  }
  platform_test::writeFile(dir.path() + "/route", route);
  const auto g = gateways(dir.path() + "/route");
  ASSERT_EQ(g.size(), kMaxGateways);
  // Read as bytes, a stored gateway is in network order, with 192 first; the order of the file is
  // kept.
  const auto* first = reinterpret_cast<const uint8_t*>(&g[0]);
  EXPECT_EQ(first[0], 192);
  EXPECT_EQ(first[3], 1);
  // An unreadable route table gives an empty list, just as a missing machine-id file gives 0.
  EXPECT_TRUE(gateways(dir.path() + "/none").empty());
}

}  // namespace
}  // namespace swarmelsrv
