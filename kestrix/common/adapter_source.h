// The network adapters of this PC, behind an interface so that tests can supply their own.
//
// Contract: List() returns every adapter except loopback (the server address rules compare
// against the café network only), each with whether it is connected (up, with carrier) and
// its IPv4 addresses as dotted-quad texts. An empty list when the system list cannot be read.
//
// SetProcessAdapters(source): from now on SystemAdapters() lists what `source` lists, for the
// whole process (tests and tools of code that asks with the default list); null returns to the
// system's own list.
//
// Thread-safety: List() is safe from any thread; SystemAdapters() is a singleton that takes the
// source set at the moment of each List() call; SetProcessAdapters may run at any time.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct NetAdapter {
  std::string name;
  bool connected = false;
  std::vector<std::string> addresses;
};

class IAdapterSource {
 public:
  virtual ~IAdapterSource() = default;
  virtual std::vector<NetAdapter> List() const = 0;
};

const IAdapterSource& SystemAdapters();
void SetProcessAdapters(std::shared_ptr<const IAdapterSource> source);
