// AdapterAddressMap: the IPv4 addresses (network byte order) of the connected adapters of
// this PC. Refresh() rebuilds it from an adapter source: disconnected adapters are skipped,
// addresses are read with the classic dotted-quad rules (inet_addr), and 0.0.0.0 is never
// entered. Returns the number of addresses.
//
// Thread-safety: a local value of one caller; not shared between threads.
#pragma once

#include <cstdint>
#include <set>

#include "kestrix/common/adapter_source.h"

class AdapterAddressMap {
 public:
  int Refresh(const IAdapterSource& source);
  bool Contains(uint32_t addressNetworkOrder) const { return addresses_.count(addressNetworkOrder) != 0; }
  bool empty() const { return addresses_.empty(); }

 private:
  std::set<uint32_t> addresses_;
};
