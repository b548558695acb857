// The tracker list from the `tracker` element of the settings document.
//
// Tracker record (a `settings` attribute after Base64 decoding): flag byte A at 0, flag byte B
// at 1, u16 L at 2 (text length with its terminator), 4 reserved bytes, then the server list
// text. Used only when the decoded length is exactly L + 8. Peer-list flag = (A & 0x44) - 0x44,
// seed flag = (B & 0x55) - 0x55, as signed 16-bit values (non-zero: on); both 0: ignored.
//
// Contract:
//  - decode_tracker_base64(text, out): standard alphabet; other characters are skipped; '='
//    ends the data; a text longer than kMaxSettingsText characters yields nothing (false).
//  - parse_tracker_address(text, tcp, udp) -> length of the host part: host[:tcp[:udp]]; the
//    ports are the numbers after the first and the second ':' (0 when missing).
//  - add_tracker_record(record, list): splits the first L - 1 bytes at '|'; every piece longer
//    than 2 characters is folded to lower case (ASCII) and added; a port that is missing, 0 or
//    65535 takes the list's default. Returns the number of entries added.
//  - build_tracker_list(tracker_element, default_host, list): default ports from the element
//    (tracker_default_port), then for every child in list order its first attribute named
//    `settings` with non-empty text; with no entry at all, one default entry (default_host,
//    the default ports, both flags 0x70).
//
// Thread-safety: pure functions over the caller's objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "swarmelsrv/settings/config_xml.h"
#include "swarmelsrv/store/tracker_list.h"

namespace swarmelsrv {

inline constexpr size_t kMaxSettingsText = 2720;
inline constexpr int16_t kDefaultTrackerFlags = 0x70;

bool decode_tracker_base64(std::string_view text, std::string& out);
size_t parse_tracker_address(std::string_view text, uint32_t* tcp, uint32_t* udp);
size_t add_tracker_record(std::string_view record, TrackerList& list);
void build_tracker_list(const XmlElement* tracker, std::string_view default_host, TrackerList& list);

}  // namespace swarmelsrv
