/*
 * Rebuilds the address set from the adapter list a source returns; an address that two connected
 * adapters share is stored and counted once.
 */
#include "kestrix/common/adapter_address_map.h"

#include <arpa/inet.h>

int AdapterAddressMap::Refresh(const IAdapterSource& source) {
  addresses_.clear();
  for (const NetAdapter& adapter : source.List()) {
    if (!adapter.connected) continue;
    for (const std::string& text : adapter.addresses) {
      const in_addr_t address = ::inet_addr(text.c_str());
      if (address != 0) addresses_.insert(address);
    }
  }
  return static_cast<int>(addresses_.size());
}
