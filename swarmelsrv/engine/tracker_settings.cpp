/*
 * Turns Base64 settings attributes into entries of a TrackerList. build_tracker_list stores the
 * default ports, then sends each child's text through decode_tracker_base64 to add_tracker_record,
 * which checks the header, splits the server text and runs parse_tracker_address on the pieces it
 * keeps. The default ports must be in the list before the first record, because a piece without a
 * usable port copies them.
 */
#include "swarmelsrv/engine/tracker_settings.h"

#include "platform/little_endian.h"
#include "swarmelsrv/engine/settings_rules.h"
#include "swarmelsrv/settings/settings_values.h"

namespace swarmelsrv {

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

uint16_t port_or(uint32_t port, uint32_t fallback) {
  return static_cast<uint16_t>(port == 0 || port == 65535 ? fallback : port);
}

}  // namespace

bool decode_tracker_base64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() > kMaxSettingsText) return false;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = base64_value(c);
    if (v < 0) continue;
    // Old bits are not cleared but shift out at the top, as no more than 12 pending bits matter.
    // For "TWFu", T = 19 and W = 22 give 1238 with count 12; 1238 >> 4 = 77, which is 'M'.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

size_t parse_tracker_address(std::string_view text, uint32_t* tcp, uint32_t* udp) {
  *tcp = 0;
  *udp = 0;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return text.size();
  std::string_view rest = text.substr(colon + 1);
  size_t used = 0;
  *tcp = static_cast<uint16_t>(parse_number(rest, &used));
  rest = rest.substr(used);
  const size_t second = rest.find(':');
  if (second != std::string_view::npos) *udp = static_cast<uint16_t>(parse_number(rest.substr(second + 1)));
  return colon;
}

size_t add_tracker_record(std::string_view record, TrackerList& list) {
  if (record.size() < 8) return 0;
  const auto* b = reinterpret_cast<const uint8_t*>(record.data());
  const uint16_t length = platform::loadU16(b + 2);
  // A zero length has to stop here: length - 1 below would be -1, which as a size_t takes the
  // whole rest of the record.
  if (record.size() != size_t{length} + 8 || length == 0) return 0;
  // The result is 0 only when both mask bits are set: 0x44 gives 0, 0x40 gives -4 and 0x00 gives
  // -68.
  const auto peer_list = static_cast<int16_t>((b[0] & 0x44) - 0x44);
  const auto seed = static_cast<int16_t>((b[1] & 0x55) - 0x55);
  if (peer_list == 0 && seed == 0) return 0;
  std::string_view servers = record.substr(8, length - 1);
  size_t added = 0;
  for (size_t start = 0;;) {
    const size_t bar = servers.find('|', start);
    std::string piece(servers.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (piece.size() > 2) {
      for (char& c : piece)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      uint32_t tcp = 0, udp = 0;
      const size_t host = parse_tracker_address(piece, &tcp, &udp);
      TrackerEntry e{piece.substr(0, host), port_or(tcp, list.default_tcp_port), port_or(udp, list.default_udp_port),
                     peer_list, seed};
      if (list.add(e)) ++added;
    }
    if (bar == std::string_view::npos) break;
    // After a trailing '|' start equals the text's size, which substr accepts; the empty piece
    // fails the length test and the loop ends.
    start = bar + 1;
  }
  return added;
}

void build_tracker_list(const XmlElement* tracker, std::string_view default_host, TrackerList& list) {
  list.clear();
  list.default_tcp_port = tracker_default_port(ConfigXml::get_number(tracker, "default_tcp_port", 28788), 28788);
  list.default_udp_port = tracker_default_port(ConfigXml::get_number(tracker, "default_udp_port", 28789), 28789);
  for (const XmlElement* child = tracker ? tracker->first_child : nullptr; child; child = child->next_sibling) {
    const XmlAttribute* settings = child->first_attribute;
    while (settings && settings->name != "settings") settings = settings->next;
    if (!settings || settings->value.empty()) continue;
    std::string record;
    // A record that fails to decode or to match its length adds nothing, and the next child is
    // still tried.
    if (decode_tracker_base64(settings->value, record)) add_tracker_record(record, list);
  }
  if (list.size() == 0)
    list.add(TrackerEntry{std::string(default_host), static_cast<uint16_t>(list.default_tcp_port),
                          static_cast<uint16_t>(list.default_udp_port), kDefaultTrackerFlags, kDefaultTrackerFlags});
}

}  // namespace swarmelsrv
