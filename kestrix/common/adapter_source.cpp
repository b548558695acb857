#include "kestrix/common/adapter_source.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "kestrix/common/log.h"
#include "kestrix/common/scope_guard.h"

namespace {

// The flags say "running" once the link is up; the carrier file, where the driver has one,
// is the direct word on the cable.
bool hasCarrier(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/carrier");
  char c = 0;
  if (!(in >> c)) return true;
  return c == '1';
}

class SystemAdapterSource final : public IAdapterSource {
 public:
  std::vector<NetAdapter> List() const override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      kxlog()->warn("list network adapters failed: {}", std::strerror(errno));
      return {};
    }
    ScopeGuard release([list] { ::freeifaddrs(list); });
    std::map<std::string, NetAdapter> byName;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_name == nullptr || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
      NetAdapter& adapter = byName[a->ifa_name];
      adapter.name = a->ifa_name;
      adapter.connected = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0;
      if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) adapter.addresses.push_back(text);
      }
    }
    std::vector<NetAdapter> out;
    for (auto& [name, adapter] : byName) {
      if (adapter.connected) adapter.connected = hasCarrier(name);
      out.push_back(std::move(adapter));
    }
    return out;
  }
};

std::mutex gProcessMutex;
std::shared_ptr<const IAdapterSource> gProcessSource;  // guarded by gProcessMutex

// Hands each List() to the source set for the process, else to the system list; the source is
// held for the call, so replacing it meanwhile never frees it under the caller.
class ProcessAdapterSource final : public IAdapterSource {
 public:
  std::vector<NetAdapter> List() const override {
    std::shared_ptr<const IAdapterSource> source;
    {
      std::lock_guard<std::mutex> lock(gProcessMutex);
      source = gProcessSource;
    }
    if (source) return source->List();
    return system_.List();
  }

 private:
  SystemAdapterSource system_;
};

}  // namespace

const IAdapterSource& SystemAdapters() {
  static const ProcessAdapterSource source;
  return source;
}

void SetProcessAdapters(std::shared_ptr<const IAdapterSource> source) {
  std::lock_guard<std::mutex> lock(gProcessMutex);
  gProcessSource = std::move(source);
}
