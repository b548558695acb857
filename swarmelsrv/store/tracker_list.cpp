/*
 * Keeps the trackers sorted and without duplicates: a binary search under one ordering, host first
 * and ports second, yields both the place for a new entry and the neighbour that might equal it.
 */
#include "swarmelsrv/store/tracker_list.h"

#include <algorithm>

namespace swarmelsrv {

namespace {

int compare_hosts(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compare_entries(const TrackerEntry& a, const TrackerEntry& b) {
  if (int c = compare_hosts(a.host, b.host)) return c;
  // The udp port is the high half and so outweighs the tcp port; 65535 in both gives 4294967295,
  // which still fits.
  const uint32_t pa = a.tcp_port + 65536u * a.udp_port, pb = b.tcp_port + 65536u * b.udp_port;
  return pa == pb ? 0 : (pa < pb ? -1 : 1);
}

}  // namespace

bool TrackerList::add(const TrackerEntry& entry) {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), entry,
                             [](const TrackerEntry& a, const TrackerEntry& b) { return compare_entries(a, b) < 0; });
  // The flags are not compared, so the entry listed first keeps its own.
  if (at != entries_.end() && compare_entries(*at, entry) == 0) return false;
  entries_.insert(at, entry);
  return true;
}

}  // namespace swarmelsrv
